// Concurrent runs of the commands that update one file of a node's home or of a tree (debug-pin,
// debug-mark-applied, debug-rollout) through the test build: all runs start together, each must
// report what it wrote, and no update may be lost. And the lock beside each file is never reached
// through a link planted at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "base/io.hpp"
#include "base/path.hpp"
#include "debug_lab.hpp"
#include "json/src/json.hpp"
#include "testsupport/fake_broker.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::read_file;

constexpr int kRuns = 20;

// A lab that starts its runs together.
struct Lab : debug_lab::Lab {
    // Runs `args_of(i)` for i in [0, kRuns), all started at once.
    template <class Args>
    std::vector<testing::RunResult> together(Args args_of) const {
        std::vector<testing::RunResult> results(kRuns);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int i = 0; i < kRuns; ++i) {
            threads.emplace_back([&, i] {
                std::vector<std::string> args = args_of(i);
                ++ready;
                while (ready < kRuns) std::this_thread::yield();
                results[static_cast<size_t>(i)] = quarn(args);
            });
        }
        for (std::thread& th : threads) th.join();
        return results;
    }
};

// The lock file a run left beside `file`: a regular file, owner-only.
void expect_lock_beside(const std::string& file) {
    struct stat st {};
    ASSERT_EQ(::lstat((file + ".lock").c_str(), &st), 0) << file << ".lock";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

json::Value parse_file(const std::string& path) {
    auto doc = json::parse(read_file(path));
    EXPECT_TRUE(doc) << path;
    return doc ? std::move(doc).value() : json::Value();
}

TEST(ConcurrentRuns, PinsKeepEveryKey) {
    Lab lab;
    const std::string keys = lab.home + "/identity/release-keys.json";
    auto runs = lab.together([&](int i) -> std::vector<std::string> {
        return {"debug-pin",
                "--key-id",
                "lab-" + std::to_string(i),
                "--public-key",
                testing::node(static_cast<uint8_t>(i + 1)),
                "--home",
                lab.home};
    });
    for (const auto& r : runs) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "debug-pinned node release policy: " + keys + "\n");
    }
    json::Value doc = parse_file(keys);
    const json::Value* pinned = doc.find("keys");
    ASSERT_TRUE(pinned && pinned->is_object()) << read_file(keys);
    EXPECT_EQ(pinned->as_object()->size(), size_t{kRuns}) << read_file(keys);
    for (int i = 0; i < kRuns; ++i) {
        const json::Value* key = pinned->find("lab-" + std::to_string(i));
        ASSERT_TRUE(key && key->as_string()) << "lab-" << i << " was lost";
        EXPECT_EQ(*key->as_string(), testing::node(static_cast<uint8_t>(i + 1)));
    }
    expect_lock_beside(keys);
}

TEST(ConcurrentRuns, MarksEachWriteAWholeStateAndOneOfThemStays) {
    Lab lab;
    const std::string releases = lab.home + "/releases";
    auto runs = lab.together([&](int i) -> std::vector<std::string> {
        return {"debug-mark-applied", "--version", std::to_string(i + 1), "--home", lab.home};
    });
    for (int i = 0; i < kRuns; ++i) {
        const auto& r = runs[static_cast<size_t>(i)];
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out,
                  "DEBUG_MARKED_APPLIED version=" + std::to_string(i + 1) + " releases=" + releases + "\n");
    }
    const std::string state = read_file(releases + "/applied-state.json");
    std::set<std::string> written;
    for (int i = 0; i < kRuns; ++i)
        written.insert(R"({"phase":"applied","version":)" + std::to_string(i + 1) + "}");
    EXPECT_TRUE(written.contains(state)) << state;
    expect_lock_beside(releases + "/applied-state.json");
}

// Each rollout takes the version after the one the run before it recorded: twenty runs stage
// versions 1 to 20, the state ends at 20, and the stage folder holds the newest set.
TEST(ConcurrentRuns, RolloutsStageSuccessiveVersions) {
    Lab lab;
    const std::string state = lab.t / "state/debug-rollout-state.json";
    auto runs = lab.together([&](int) { return lab.rollout_args(state); });
    std::set<uint64_t> versions;
    for (const auto& r : runs) {
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string prefix = "DEBUG_ROLLOUT_STAGED version=";
        ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
        versions.insert(std::stoull(r.out.substr(prefix.size())));
    }
    std::set<uint64_t> want;
    for (uint64_t v = 1; v <= kRuns; ++v) want.insert(v);
    EXPECT_EQ(versions, want);
    EXPECT_EQ(read_file(state), R"({"version":20})");
    json::Value staged = parse_file(lab.home + "/releases/release.json");
    const json::Value* metadata = staged.find("metadata_json");
    ASSERT_TRUE(metadata && metadata->as_string());
    auto metadata_doc = json::parse(*metadata->as_string());
    ASSERT_TRUE(metadata_doc);
    const json::Value* version = metadata_doc->find("version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->as_u64(), uint64_t{20});
    expect_lock_beside(state);
}

// A link planted at the lock's name is neither followed nor replaced: the run stops before it reads
// or writes anything, and the link's target is never created.
TEST(ConcurrentRuns, ALinkAtTheLockIsNotFollowed) {
    struct Case {
        const char* name;
        std::string file;  // below the lab folder
        std::function<std::vector<std::string>(const Lab&)> args;
        std::string stop;
    };
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    const std::vector<Case> cases = {
        {"debug-pin", "home/identity/release-keys.json",
         [](const Lab& lab) -> std::vector<std::string> {
             return {"debug-pin", "--key-id", "k", "--public-key", testing::node(1), "--home", lab.home};
         },
         "lock release keys: " + loop},
        {"debug-mark-applied", "home/releases/applied-state.json",
         [](const Lab& lab) -> std::vector<std::string> {
             return {"debug-mark-applied", "--version", "3", "--home", lab.home};
         },
         "record applied state: " + loop},
        {"debug-rollout", "state/debug-rollout-state.json",
         [](const Lab& lab) { return lab.rollout_args(lab.t / "state/debug-rollout-state.json"); },
         "lock debug rollout state: " + loop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        const std::string file = lab.t / c.file;
        ASSERT_TRUE(create_dir_all(parent(file).value()));
        ASSERT_EQ(::symlink((lab.t / "victim").c_str(), (file + ".lock").c_str()), 0);
        auto r = lab.quarn(c.args(lab));
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.ends_with("\n" + c.stop + "\n")) << r.err;
        EXPECT_FALSE(exists(lab.t / "victim")) << "the link was followed";
        EXPECT_FALSE(exists(file)) << "written without the lock";
        struct stat st {};
        ASSERT_EQ(::lstat((file + ".lock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    }
}

}  // namespace
}  // namespace quarn

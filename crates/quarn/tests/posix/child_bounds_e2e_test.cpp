// Children whose output quarn captures, through the real binary with fake programs first on PATH:
// output without end is cut off at its limit, a background process left holding a pipe is not waited
// for, and a failing child's error output reaches the terminal escaped.
#include <gtest/gtest.h>

#include <chrono>

#include "base/io.hpp"
#include "base/path.hpp"
#include "fake_tools_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::RunResult;

// What a failing child writes to stderr: a screen clear, a bell, a right-to-left override and a line end.
constexpr const char* kForgedStderr = R"(printf 'bad \033[2J\007 \342\200\256x\n' >&2; exit 1)";
constexpr const char* kForgedShown = "bad \\u{1b}[2J\\u{7} \\u{202e}x\\n";

// A command whose child misbehaves, and how the run stops.
struct Case {
    const char* name;
    const char* program;  // the fake; "" for none (the seed command is the variable's value)
    const char* script;
    std::vector<std::string> args;
    bool in_repo;          // run in the git repository (else in work/)
    const char* seed_cmd;  // VEK_RELEASE_SEED_CMD, or null
    std::string want;      // the stop's message
};

class ChildBounds : public testing::FakeToolsTest {
  protected:
    void SetUp() override {
        FakeToolsTest::SetUp();
        env.set("COMPUTERNAME", "h");
        t.write("work/a.bin", "artifact\n");
    }

    // The binary under a memory ceiling, so that a capture without a bound fails the test instead of
    // taking the machine's memory; not under the address sanitizer, whose shadow memory needs more.
    RunResult quarn(const std::vector<std::string>& args, const std::string& cwd, const Env& e) const {
#if defined(__SANITIZE_ADDRESS__)
        return testing::run_bounded(QUARN_BIN, args, cwd, e);
#else
        std::vector<std::string> sh = {"-c", "ulimit -v 4194304; exec \"$0\" \"$@\"", QUARN_BIN};
        sh.insert(sh.end(), args.begin(), args.end());
        return testing::run_bounded("sh", sh, cwd, e);
#endif
    }
    // A case's run: its fake in place and its seed command set.
    RunResult run(const Case& c) const {
        if (*c.program) fake.add(c.program, c.script);
        Env e = env;
        if (c.seed_cmd) e.set("VEK_RELEASE_SEED_CMD", c.seed_cmd);
        return quarn(c.args, c.in_repo ? repo.dir() : t / "work", e);
    }
};

TEST_F(ChildBounds, OutputWithoutEndStopsAtTheLimit) {
    const std::vector<Case> cases = {
        {"bench-wrap's key",
         "git",
         "exec yes",
         {"bench-wrap", "--step", "s", "--ledger", t / "ledger", "--", "true"},
         false,
         nullptr,
         "git rev-parse output exceeds 64 MiB"},
        {"pick-audit's git",
         "git",
         "exec yes",
         {"pick-audit", "--range", "a..b", "--lane", "c..d", "--repo", repo.dir()},
         false,
         nullptr,
         "git rev-list output exceeds 64 MiB"},
        {"binedge-check's cargo metadata",
         "cargo",
         "exec yes",
         {"binedge-check"},
         true,
         nullptr,
         "cargo metadata output exceeds 256 MiB"},
        {"perjob-map's cargo metadata on stderr",
         "cargo",
         "yes >&2",
         {"perjob-map"},
         true,
         nullptr,
         "cargo metadata output exceeds 64 MiB"},
        {"release-sign's seed command",
         "",
         "",
         {"release-sign", "--key-id", "k", "--version", "1", "a.bin"},
         false,
         "yes",
         "seed command output exceeds 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run(c);
        EXPECT_EQ(r.code, 101) << r.err;
        EXPECT_TRUE(r.err.ends_with(":\n" + c.want + "\n")) << r.err;
        EXPECT_FALSE(exists(t / "ledger")) << "the step did not run";
        if (*c.program) {
            ASSERT_TRUE(remove_file(join(fake.dir(), c.program)));
        }
    }
}

TEST_F(ChildBounds, AFailingChildsStderrIsEscaped) {
    const std::string failed_metadata = std::string("cargo metadata failed: ") + kForgedShown;
    const std::vector<Case> cases = {
        {"binedge-check", "cargo", kForgedStderr, {"binedge-check"}, true, nullptr, failed_metadata},
        {"perjob-map", "cargo", kForgedStderr, {"perjob-map"}, true, nullptr, failed_metadata},
        {"release-sign",
         "",
         "",
         {"release-sign", "--key-id", "k", "--version", "1", "a.bin"},
         false,
         kForgedStderr,
         std::string("VEK_RELEASE_SEED_CMD failed: ") + kForgedShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run(c);
        EXPECT_EQ(r.code, 101) << r.err;
        EXPECT_TRUE(r.err.ends_with(":\n" + c.want + "\n")) << r.err;
        EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
    }
}

// A git that exits at once but leaves a process holding its stdout: the key is what it printed, and
// the wrapped step starts once the drain bound (2 s) has passed, not when the holder ends (60 s).
TEST_F(ChildBounds, BenchWrapDoesNotWaitForWhatGitLeftBehind) {
    fake.add("git", "sleep 60 & echo abc123");
    std::string ledger = t / "ledger";
    auto start = std::chrono::steady_clock::now();
    RunResult r = quarn({"bench-wrap", "--step", "s", "--ledger", ledger, "--", "sh", "-c", "echo ran > ran"},
                        t.path(), env);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testing::read_file(t / "ran"), "ran\n");
    EXPECT_TRUE(testing::read_file(ledger + "/h.jsonl").starts_with(R"({"step":"s","key":"abc123",)"));
}

}  // namespace
}  // namespace quarn

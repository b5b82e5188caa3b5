// git over the runner, with fake gits that are sh scripts.
#include <gtest/gtest.h>

#include <chrono>

#include "base/git.hpp"
#include "base/stop.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::TempDir;

TEST(Git, OutputIsKeptAsBytes) {
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", R"(printf 'a\0b \377\n'; echo ignored >&2)");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"ls-files", "-z"}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::string("a\0b \377\n", 6));
}

TEST(Git, AFailureCarriesItsExitCodeAndStderr) {
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", "echo partial; printf 'fatal: bad \\377\\n' >&2; exit 3");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"rev-parse", "HEAD"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, GitError::Kind::Failed);
    EXPECT_EQ(r.error().exit_code, 3);
    EXPECT_EQ(r.error().err, "fatal: bad \377\n");
}

TEST(Git, ADeathBySignalHasNoExitCode) {
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", "kill -TERM $$");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"status"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, GitError::Kind::Failed);
    EXPECT_EQ(r.error().exit_code, std::nullopt);
}

// The folder it starts in and the variables it must not see are its own.
TEST(Git, RunsInTheGivenFolderWithoutTheUnsetVariables) {
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", R"(printf '%s|%s|%s' "$PWD" "${DROP-unset}" "$KEEP")");
    t.write("work/.keep", "");
    Env env = Env::from({{"PATH", bin.path_value()}, {"DROP", "x"}, {"KEEP", "y"}});
    auto r = git(env, GitCall({"status"}).dir(t / "work").unset("DROP"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, t / "work" + "|unset|y");
}

TEST(Git, ARepoGoesBeforeTheArguments) {
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", R"(printf '%s,' "$@")");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"log", "-1"}).in_repo("/no/such"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "-C,/no/such,log,-1,");
}

// A git whose output never ends is killed at the limit and stops the run, whoever asked; a git that
// leaves a background process holding its output is not waited for beyond the drain bound.
TEST(Git, EveryCallIsBounded) {
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> args;
        const char* stop;  // null: returns "key\n"
    };
    const Case cases[] = {
        {"endless stdout", "exec yes", {"show", "HEAD"}, "git show output exceeds 64 MiB"},
        {"endless stderr", "yes >&2", {"rev-parse", "HEAD"}, "git rev-parse output exceeds 64 MiB"},
        {"background holder", "sleep 60 & echo key", {"rev-parse", "HEAD"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        FakeBin bin(t / "bin");
        bin.add("git", c.script);
        Env env = Env::from({{"PATH", bin.path_value()}});
        auto start = std::chrono::steady_clock::now();
        if (!c.stop) {
            auto r = git(env, GitCall(c.args));
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, "key\n");
            // The drain gives up 2 s after git exits; the holder keeps the pipe for 60 s.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
            continue;
        }
        try {
            (void)git(env, GitCall(c.args));
            ADD_FAILURE() << "no stop";
        } catch (const Stop& s) {
            EXPECT_EQ(s.message, c.stop);
        }
    }
}

}  // namespace
}  // namespace quarn

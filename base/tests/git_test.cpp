#include "base/git.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::TempDir;

TEST(Git, OutputIsKeptAsBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "fake programs are sh scripts, which a Windows program cannot start";
#else
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", R"(printf 'a\0b \377\n'; echo ignored >&2)");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"ls-files", "-z"}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, std::string("a\0b \377\n", 6));
#endif
}

TEST(Git, AFailureCarriesItsExitCodeAndStderr) {
#ifdef _WIN32
    GTEST_SKIP() << "fake programs are sh scripts, which a Windows program cannot start";
#else
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", "echo partial; printf 'fatal: bad \\377\\n' >&2; exit 3");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"rev-parse", "HEAD"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, GitError::Kind::Failed);
    EXPECT_EQ(r.error().exit_code, 3);
    EXPECT_EQ(r.error().err, "fatal: bad \377\n");
#endif
}

TEST(Git, ADeathBySignalHasNoExitCode) {
#ifdef _WIN32
    GTEST_SKIP() << "fake programs are sh scripts, which a Windows program cannot start";
#else
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", "kill -TERM $$");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"status"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, GitError::Kind::Failed);
    EXPECT_EQ(r.error().exit_code, std::nullopt);
#endif
}

TEST(Git, AMissingGitIsNotStarted) {
    TempDir t;
    auto r = git(Env::from({{"PATH", t.path()}}), GitCall({"status"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, GitError::Kind::NotStarted);
    EXPECT_EQ(r.error().start_errno, ENOENT);
}

// The folder it starts in and the variables it must not see are its own.
TEST(Git, RunsInTheGivenFolderWithoutTheUnsetVariables) {
#ifdef _WIN32
    GTEST_SKIP() << "fake programs are sh scripts, which a Windows program cannot start";
#else
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", R"(printf '%s|%s|%s' "$PWD" "${DROP-unset}" "$KEEP")");
    t.write("work/.keep", "");
    Env env = Env::from({{"PATH", bin.path_value()}, {"DROP", "x"}, {"KEEP", "y"}});
    auto r = git(env, GitCall({"status"}).dir(t / "work").unset("DROP"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, t / "work" + "|unset|y");
#endif
}

TEST(Git, ARepoGoesBeforeTheArguments) {
#ifdef _WIN32
    GTEST_SKIP() << "fake programs are sh scripts, which a Windows program cannot start";
#else
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", R"(printf '%s,' "$@")");
    auto r = git(Env::from({{"PATH", bin.path_value()}}), GitCall({"log", "-1"}).in_repo("/no/such"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "-C,/no/such,log,-1,");
#endif
}

}  // namespace
}  // namespace quarn

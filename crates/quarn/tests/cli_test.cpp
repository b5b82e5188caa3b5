/*
 * Tests the quarn command-line front end: the exact usage text, the order of the subcommand table,
 * how run_command_line treats unknown words, missing arguments, invalid UTF-8 and thrown
 * exceptions, how repo_root_from finds the repository root, and how run_guarded turns allocation
 * failure and a failed stdout into stops. Each test runs against a testing::TestCtx that captures
 * stdout and stderr as strings, and checks the exit code: 2 for usage errors, 101 for stops.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/stop.hpp"
#include "quarn/src/cli.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

TEST(Usage, IsTheExactText) {
    // The length and a few landmarks are checked before the full compare, so a failure shows what
    // moved.
    EXPECT_EQ(kUsage.size(), 784u);
    EXPECT_TRUE(kUsage.ends_with("|debug-converge --version <u64> \xE2\x80\xA6>\n"));
    EXPECT_NE(kUsage.find("|release-sign \xE2\x80\xA6|release-publish \xE2\x80\xA6|"),
              std::string_view::npos);
    EXPECT_NE(kUsage.find("-- <cmd...>|"), std::string_view::npos);
    // release-verify is in the dispatch table but not in the usage text.
    EXPECT_EQ(kUsage.find("release-verify"), std::string_view::npos);
    // The whole text, one segment per subcommand: a changed placeholder anywhere fails here.
    const std::string_view segments[] = {
        "usage: quarn <gen",
        "|check",
        "|brain-read-check",
        "|binedge-check [--no-prebuilds] [--baseline|--write-baseline] [--sites]",
        "|perjob-map",
        "|pick-audit --range <base>..<head> --lane <base>..<tip> [--lane <base>..<tip>] [--pair "
        "<lane-rev>:<pick-rev>] [--repo <dir>]",
        "|disk-floor [--path <dir>] [--floor-gb <n>] [--label <lane>]",
        "|docs-bundle <out.tar.gz>",
        "|bench-wrap --step <name> [--key <k>] -- <cmd...>",
        "|bench-report [--top <n>] [--window-hours <h>]",
        "|pool-claim --pool <dir> --label <lane> [--holder-pid <pid>] [--foreign-pool]",
        "|pool-sweep [--root <dir>] [--reap] [--include-owned]",
        "|pool-release --pool <dir>",
        "|release-keygen <key-id>",
        "|release-sign \xE2\x80\xA6",
        "|release-publish \xE2\x80\xA6",
        "|debug-keygen <key-id>",
        "|debug-pin \xE2\x80\xA6",
        "|debug-rollout \xE2\x80\xA6",
        "|debug-mark-applied --version <u64> [--home <dir>]",
        "|debug-converge --version <u64> \xE2\x80\xA6>",
        "\n",
    };
    std::string want;
    for (auto segment : segments) want += segment;
    EXPECT_EQ(kUsage, want);
}

TEST(Dispatch, TableOrder) {
    // Differs from the usage order: brain-read-check comes before check, docs-bundle follows them,
    // and release-verify is present.
    const char* want[] = {"gen",
                          "brain-read-check",
                          "check",
                          "docs-bundle",
                          "binedge-check",
                          "perjob-map",
                          "pick-audit",
                          "disk-floor",
                          "bench-wrap",
                          "bench-report",
                          "pool-claim",
                          "pool-sweep",
                          "pool-release",
                          "release-keygen",
                          "release-sign",
                          "release-publish",
                          "release-verify",
                          "debug-keygen",
                          "debug-pin",
                          "debug-rollout",
                          "debug-mark-applied",
                          "debug-converge"};
    // Compares entries 0 to 21 by index against want.
    for (size_t i = 0; i < 22; ++i) EXPECT_EQ(kSubcommands[i].word, want[i]);
}

TEST(Dispatch, UnknownWordsPrintUsageAndExit2) {
    // An empty list, an empty word, a wrong case and a longer word with a known prefix all count
    // as unknown: usage goes to stderr, nothing goes to stdout, exit code 2.
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {""}, {"GEN"}, {"gen-docs"}, {"bogus", "x"}}) {
        testing::TestCtx t;
        EXPECT_EQ(run_command_line(t, args), 2);
        EXPECT_EQ(t.err.str(), kUsage);
        EXPECT_EQ(t.out.str(), "");
    }
}

TEST(Dispatch, DocsBundleWithoutPathStops) {
    testing::TestCtx t;
    // A known word missing its required path stops; the stop message ends with that subcommand's
    // own usage line.
    EXPECT_EQ(run_command_line(t, {"docs-bundle"}), 101);
    EXPECT_TRUE(t.err.str().ends_with(":\nusage: quarn docs-bundle <out.tar.gz>\n")) << t.err.str();
}

TEST(Dispatch, InvalidUtf8ArgumentStopsBeforeDispatch) {
    testing::TestCtx t;
    // The command word counts as argument 1, so the bad byte is argument 2; the check stops before
    // gen runs.
    EXPECT_EQ(run_command_line(t, {"gen", "\xFF"}), 101);
    EXPECT_TRUE(t.err.str().ends_with(":\ninvalid UTF-8 in command-line argument 2\n")) << t.err.str();
}

TEST(Dispatch, ExceptionsOtherThanStopsBecomeStops) {
    testing::TestCtx t;
    // repo_root is a replaceable callable in the context; making it throw shows a plain exception
    // reported as a stop on thread 'main' with its what() text.
    t.ctx.repo_root = []() -> std::string { throw std::runtime_error("boom"); };
    EXPECT_EQ(run_command_line(t, {"gen"}), 101);
    EXPECT_TRUE(t.err.str().starts_with("thread 'main' stopped at ")) << t.err.str();
    EXPECT_TRUE(t.err.str().ends_with(":\nboom\n")) << t.err.str();
}

TEST(RepoRoot, SecondAncestorOfThePackageFolder) {
    // Drops the last two path components, ignoring one trailing slash: /a/b/crates/quarn gives
    // /a/b, and the relative a/b gives an empty string.
    EXPECT_EQ(repo_root_from("/a/b/crates/quarn"), "/a/b");
    EXPECT_EQ(repo_root_from("/a/b/crates/quarn/"), "/a/b");
    EXPECT_EQ(repo_root_from("a/b"), "");
    // Paths with fewer than two components to drop stop with the message "repo root".
    for (const char* p : {"/x", "/", ""}) {
        SCOPED_TRACE(p);
        try {
            repo_root_from(p);
            ADD_FAILURE() << "no stop";
        } catch (const Stop& s) {
            EXPECT_EQ(s.message, "repo root");
        }
    }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

TEST(RunGuarded, AllocationFailureIsAnOrderlyStop) {
    testing::TestCtx t;
    // bad_alloc is caught and reported as a stop with exit code 101 rather than escaping.
    int code = run_guarded(t, [] { throw std::bad_alloc(); });
    EXPECT_EQ(code, 101);
    EXPECT_TRUE(t.err.str().ends_with(":\nmemory allocation failed\n")) << t.err.str();
}

TEST(RunGuarded, FailedStdoutTurnsSuccessAndExitCodesIntoAStop) {
    // Whether the body returns or calls exit_with, a badbit on stdout makes the result a stop
    // instead of the normal code.
    for (bool exits : {false, true}) {
        SCOPED_TRACE(exits);
        testing::TestCtx t;
        int code = run_guarded(t, [&] {
            t.out << "lost";
            t.out.setstate(std::ios::badbit);
            if (exits) exit_with(ExitCode::Failure);
        });
        EXPECT_EQ(code, 101);
        EXPECT_TRUE(t.err.str().ends_with(":\nfailed printing to stdout: stream error\n")) << t.err.str();
    }
}

}  // namespace
}  // namespace quarn

// The runner on POSIX: children are sh scripts and the system's own programs, deaths by signal, and
// the dispositions and waits that only POSIX has.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/io.hpp"
#include "base/process.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::TempDir;

Env base_env(const std::string& path = "/usr/bin:/bin") {
    return Env::from({{"PATH", path}});
}

TEST(Process, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
    Command c("sh", {"-c", "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2"});
    Outcome o = output(c, base_env());
    ASSERT_TRUE(o.success()) << o.status_text();
    EXPECT_EQ(o.out.size(), 8388608u);
    EXPECT_EQ(o.err.size(), 8388608u);
}

TEST(Process, StartFailuresAreKeptApartFromExitCodes) {
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("exits127", "exit 127");
    t.write("bin/noexec", "#!/bin/sh\n");  // mode 0644: exists, not executable
    t.write("bin/noshebang", "echo hi\n");
    ::chmod((t / "bin/noshebang").c_str(), 0755);
    Env env = base_env(bin.path_value());

    Outcome o = output(Command("exits127"), env);
    EXPECT_TRUE(o.started());
    EXPECT_EQ(o.exit_code(), 127);

    struct Case {
        const char* program;
        int errno_;
    } cases[] = {
        {"no-such-program-anywhere", ENOENT},
        {"noexec", EACCES},
        {"noshebang", ENOEXEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Outcome s = output(Command(c.program), env);
        EXPECT_EQ(s.start_errno, c.errno_);
    }
    Command bad_cwd("true");
    bad_cwd.cwd = t / "missing";
    EXPECT_EQ(output(bad_cwd, env).start_errno, ENOENT);
    EXPECT_EQ(output(Command("echo", {std::string("a\0b", 3)}), env).start_errno, EINVAL);
}

TEST(Process, ChildSeesTheSnapshotEnvironment) {
    Env env = base_env();
    env.set("QUARN_SNAPSHOT_ONLY", "yes");
    env.set("DROPPED", "x");
    Command c("sh", {"-c", "printf '%s/%s/%s' \"$QUARN_SNAPSHOT_ONLY\" \"${DROPPED-unset}\" \"$ADDED\""});
    c.unset("DROPPED").env("ADDED", "a");
    Outcome o = output(c, env);
    EXPECT_EQ(o.out, "yes/unset/a");
}

TEST(Process, SignalDeathHasNoExitCode) {
    Outcome o = output(Command("sh", {"-c", "kill -9 $$"}), base_env());
    EXPECT_TRUE(o.started());
    EXPECT_FALSE(o.success());
    EXPECT_EQ(o.exit_code(), std::nullopt);
    EXPECT_EQ(o.status_text(), "signal: 9 (SIGKILL)");
    EXPECT_EQ(output(Command("sh", {"-c", "exit 3"}), base_env()).status_text(), "exit code: 3");
}

TEST(Process, ChildStartsWithDefaultSignalDispositions) {
    ::signal(SIGPIPE, SIG_IGN);
    Outcome o = output(Command("sh", {"-c", "grep SigIgn /proc/self/status"}), base_env());
    ::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(o.out.starts_with("SigIgn:\t")) << o.out;
    uint64_t ignored = std::stoull(o.out.substr(8), nullptr, 16);
    EXPECT_EQ(ignored & (uint64_t{1} << (SIGPIPE - 1)), 0u) << o.out;
}

TEST(GitRepoFixture, CommitsWithFixedIdentity) {
    testing::TempDir t;
    testing::GitRepo repo(t / "repo");
    std::string id = repo.commit_file("a/b.txt", "x\n", "first");
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae> %s"}),
              "Test Author <author@example.invalid> first\n");
}

// An entry whose name cannot be written as NAME=value is left out, not a reason to fail the start.
TEST(Run, UnwritableEnvironmentNamesAreDropped) {
    Env env = Env::from({{"PATH", "/usr/bin:/bin"}, {"=x", "1"}, {"", "2"}, {"KEEP", "3"}});
    Outcome o = output(Command("sh", {"-c", "env"}), env);
    ASSERT_TRUE(o.success()) << o.start_errno;
    EXPECT_NE(o.out.find("KEEP=3\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("=x"), std::string::npos) << o.out;
}

// With SIGCHLD ignored the system reaps the child and its status is gone: that is reported as a
// failed wait, never as an exit code.
TEST(Run, AFailedWaitIsAnErrorOfItsOwn) {
    struct sigaction ign {
    }, saved{};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ign, &saved);
    Outcome o = status(Command("sh", {"-c", "exit 3"}), Env::from({{"PATH", "/usr/bin:/bin"}}));
    ::sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_TRUE(o.started());
    EXPECT_FALSE(o.waited());
    EXPECT_EQ(o.exit_code(), std::nullopt);
    EXPECT_FALSE(o.success());
    EXPECT_EQ(o.status_text(), "wait failed: " + os_error_text(ECHILD));
}

TEST(Run, CaptureLimitKillsAnEndlessChild) {
    Command cmd("yes");
    cmd.out_limit = 1 << 20;
    Outcome o = output(cmd, Env::from({{"PATH", "/usr/bin:/bin"}}));
    EXPECT_EQ(o.capture_overflow, size_t{1} << 20);
    EXPECT_FALSE(o.success());
}

TEST(Run, DrainAfterExitGivesUpOnPipesABackgroundChildHolds) {
    // Far apart: the drain gives up after about its bound, the background child holds the pipes
    // for 60 s, and the limit between them leaves room for a loaded machine under sanitizers.
    Command cmd("sh", {"-c", "sleep 60 & echo done"});
    cmd.drain_after_exit = std::chrono::milliseconds(200);
    auto start = std::chrono::steady_clock::now();
    Outcome o = output(cmd, Env::from({{"PATH", "/usr/bin:/bin"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100 * cmd.drain_after_exit);
    EXPECT_TRUE(o.success());
    EXPECT_EQ(o.out, "done\n");
}

// Each captured stream has its own limit; the outcome names the one that was passed.
TEST(Run, EachStreamHasItsOwnLimit) {
    struct Case {
        const char* name;
        const char* script;
        size_t out_limit, err_limit;
        std::optional<size_t> overflow;
    };
    const size_t mib = size_t{1} << 20;
    const Case cases[] = {
        {"default limit on stdout", "exec yes", kCaptureLimit, kCaptureLimit, kCaptureLimit},
        {"default limit on stderr", "yes >&2", kCaptureLimit, kCaptureLimit, kCaptureLimit},
        {"a larger stdout limit", "head -c 2097152 /dev/zero", 4 * mib, mib, std::nullopt},
        {"stderr over its own limit", "head -c 2097152 /dev/zero >&2", 4 * mib, mib, mib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command cmd("sh", {"-c", c.script});
        cmd.out_limit = c.out_limit;
        cmd.err_limit = c.err_limit;
        Outcome o = output(cmd, base_env());
        EXPECT_EQ(o.capture_overflow, c.overflow);
        EXPECT_EQ(o.success(), !c.overflow);
        EXPECT_LE(o.out.size(), c.out_limit + 65536);
        EXPECT_LE(o.err.size(), c.err_limit + 65536);
    }
    EXPECT_EQ(capture_overflow_text("cargo metadata", size_t{256} << 20),
              "cargo metadata output exceeds 256 MiB");
}

// Every capture gives up on pipes that a background process holds, not only those that ask to.
TEST(Run, ACapturedChildIsReadForAShortWhileAfterItExits) {
    // The default bound is 2 s, the background child holds the pipes for 60 s.
    auto start = std::chrono::steady_clock::now();
    Outcome o = output(Command("sh", {"-c", "sleep 60 & echo done"}), base_env());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(o.success());
    EXPECT_EQ(o.out, "done\n");
}

}  // namespace
}  // namespace quarn

// Process hygiene through the real binary: lost output is reported, signal dispositions a parent
// chose reach the wrapped child, an ignored SIGCHLD does not lose the child's status, and bench
// rows stay one line whatever their texts hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "base/io.hpp"
#include "base/text.hpp"
#include "testsupport/support.hpp"

extern char** environ;

namespace quarn {
namespace {

using testing::read_file;
using testing::TempDir;

struct Spawned {
    int code = -1;    // exit code, or -1 after a signal death
    int signal = 0;   // the terminating signal
    std::string err;  // stderr
};

// Runs the binary with stdout on `stdout_fd` and stderr into a file, with the given signal
// dispositions ignored in the child from its start (as nohup or a shell would leave them).
Spawned spawn_quarn(const std::vector<std::string>& args, int stdout_fd, const TempDir& t,
                    std::initializer_list<int> ignored = {}) {
    std::string err_path = t / "stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Ignored dispositions survive exec. env(1) sets them in the child only: set in this process
    // around the spawn, an ignored SIGCHLD would have the system reap a child that ended before
    // the disposition was restored, and its status would be lost to this test.
    std::vector<std::string> words = {"/usr/bin/env"};
    if (ignored.size() > 0) {
        std::string names;
        for (int sig : ignored) names += (names.empty() ? "" : ",") + std::to_string(sig);
        words.push_back("--ignore-signal=" + names);
    }
    words.push_back(QUARN_BIN);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin", home = "HOME=" + t.path(), tmp = "TMPDIR=" + t.path();
    char* envp[] = {path.data(), home.data(), tmp.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    Spawned s;
    if (rc != 0) return s;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
    s.err = read_file(err_path);
    return s;
}

// The only copy of a new seed must not be lost silently.
TEST(LostOutput, AFullDiskOnStdoutStops) {
    TempDir t;
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    auto r = spawn_quarn({"release-keygen", "k"}, full, t);
    ::close(full);
    EXPECT_EQ(r.code, 101);
    EXPECT_TRUE(r.err.starts_with("thread 'main' stopped at ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(":\nfailed printing to stdout: No space left on device (os error 28)\n"))
        << r.err;
}

TEST(LostOutput, ABrokenPipeStopsInsteadOfKillingTheProcess) {
    TempDir t;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    auto r = spawn_quarn({"release-keygen", "k"}, fds[1], t);
    ::close(fds[1]);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, 101);
    EXPECT_TRUE(r.err.ends_with(":\nfailed printing to stdout: Broken pipe (os error 32)\n")) << r.err;
}

// The SigIgn mask of /proc/self/status as the wrapped child (grep itself) sees it.
uint64_t child_ignored_mask(const std::string& out) {
    size_t at = out.find("SigIgn:");
    if (at == std::string::npos) return ~uint64_t{0};
    return std::strtoull(out.c_str() + at + 7, nullptr, 16);
}

// nohup's ignored SIGHUP (and a background job's ignored SIGINT) reach the wrapped command; the
// SIGPIPE that quarn ignores for itself does not.
TEST(SignalDispositions, WrappedChildKeepsWhatTheParentIgnoredButSigpipe) {
    TempDir t;
    std::string out_path = t / "out";
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    auto r = spawn_quarn({"bench-wrap", "--step", "s", "--key", "k", "--ledger", t / "ledger", "--", "grep",
                          "SigIgn", "/proc/self/status"},
                         out, t, {SIGHUP, SIGINT, SIGPIPE});
    ::close(out);
    EXPECT_EQ(r.code, 0) << r.err;
    uint64_t mask = child_ignored_mask(read_file(out_path));
    auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
    EXPECT_NE(mask & bit(SIGHUP), 0u) << std::hex << mask;
    EXPECT_NE(mask & bit(SIGINT), 0u) << std::hex << mask;
    EXPECT_EQ(mask & bit(SIGPIPE), 0u) << std::hex << mask;
}

// With SIGCHLD ignored by whoever started quarn, children would be reaped by the system and every
// status lost (reported as exit 127); main restores the default.
TEST(SignalDispositions, IgnoredSigchldDoesNotLoseTheChildsStatus) {
    TempDir t;
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    auto r = spawn_quarn(
        {"bench-wrap", "--step", "s", "--key", "k", "--ledger", t / "ledger", "--", "sh", "-c", "exit 3"},
        null_fd, t, {SIGCHLD});
    ::close(null_fd);
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.err, "");
}

// A step with a line break (and a terminal escape) is one row that bench-report counts.
TEST(BenchRows, StepWithALineBreakIsOneRowTheReportCounts) {
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
    std::string ledger = t / "ledger";
    auto wrap = testing::run_program(
        QUARN_BIN,
        {"bench-wrap", "--step", "build\nall\x1b[2K", "--key", "k", "--ledger", ledger, "--", "true"},
        t.path(), env);
    ASSERT_EQ(wrap.code, 0) << wrap.err;
    auto entries = list_dir_sorted(ledger);
    ASSERT_TRUE(entries && entries->size() == 1);
    std::string text = read_file(ledger + "/" + (*entries)[0].name);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_TRUE(text.starts_with(R"({"step":"build\nall\u001b[2K","key":"k",)")) << text;
    auto report = testing::run_program(QUARN_BIN, {"bench-report", "--ledger", ledger}, t.path(), env);
    EXPECT_EQ(report.code, 0);
    EXPECT_NE(report.out.find(" 1 row(s), 1 step(s)\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("buildnallu001b[2K"), std::string::npos) << report.out;
}

}  // namespace
}  // namespace quarn

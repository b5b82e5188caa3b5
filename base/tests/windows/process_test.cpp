// The Windows process runner: command lines the C runtime parses back exactly, the PATH search,
// exit codes, captured streams and start failures with the system's codes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/process.hpp"
#include "testsupport/support.hpp"
#include "testsupport/windows_child.hpp"

namespace quarn {
namespace {

// argv_echo.exe, built beside this test program.
std::string echo_exe() {
    return testing::beside_this_program("argv_echo.exe");
}

std::string echo_dir() {
    std::string exe = echo_exe();
    // Everything before the last backslash: the folder that the PATH tests put on a child's search
    // path.
    return exe.substr(0, exe.find_last_of('\\'));
}

// A fixed, small environment, so no test depends on the PATH of the machine running it.
Env sys_env() {
    return Env::from({{"PATH", "C:\\windows\\system32;C:\\windows"}, {"SystemRoot", "C:\\windows"}});
}

Outcome echo(std::vector<std::string> args, const Env& env = sys_env()) {
    // The first argument picks what argv_echo does (args, exit, spill, stdin, env, cwd, linger),
    // as the tests below use it.
    return output(Command(echo_exe(), std::move(args)), env);
}

TEST(WindowsProcess, EveryArgumentComesBackAsTheChildParsesIt) {
    std::vector<std::string> tricky = {
        "plain",
        "",
        "two words",
        "tab\there",
        "quote\"inside",
        "\"",
        "\"\"",
        "trailing\\",
        "trailing space\\",
        "back\\\\slashes\\\\in\\middle",
        "before quote\\\"",
        "\\\\\"",
        "C:\\Program Files\\x\\",
        " leading and trailing ",
        "%PATH% ^& | < > ( )",
        "unicod\xC3\xA9 \xE2\x9C\x93",
        "*?",
    };
    // In "args" mode the child prints each later argument on its own line as it parsed it. The
    // output must therefore equal the list joined with newlines, including empty arguments,
    // quotes, backslash runs before a quote or at the end, and shell characters.
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), tricky.begin(), tricky.end());
    Outcome o = echo(args);
    ASSERT_TRUE(o.success()) << o.status_text() << " start " << o.start_errno;
    std::string want;
    for (const auto& a : tricky) want += a + "\n";
    EXPECT_EQ(o.out, want);
}

TEST(WindowsProcess, ExitCodesPassThrough) {
    struct Case {
        const char* code;
        int want;
        std::string text;
    } cases[] = {
        {"0", 0, "exit code: 0"},
        {"3", 3, "exit code: 3"},
        {"255", 255, "exit code: 255"},
        {"256", 256, "exit code: 256"},
        // What a crash leaves: shown in hex, as the system's status codes are written.
        {"0xC0000005", static_cast<int>(0xC0000005U), "exit code: 0xc0000005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Outcome o = echo({"exit", c.code});
        EXPECT_TRUE(o.started());
        // Exit codes are 32-bit: 256 is not cut to 0, and the crash status arrives as a negative
        // int.
        EXPECT_EQ(o.exit_code(), c.want);
        EXPECT_EQ(o.status_text(), c.text);
        EXPECT_EQ(o.success(), c.want == 0);
    }
}

TEST(WindowsProcess, CapturesLargeOutputOnBothStreamsWithoutDeadlock) {
    // 8 << 20 is 8 MiB per stream, more than a pipe holds. A runner that read one pipe to its end
    // before the other would leave the child blocked writing the other.
    constexpr size_t kSize = 8 << 20;
    Outcome o = echo({"spill", std::to_string(kSize)});
    ASSERT_TRUE(o.success()) << o.status_text();
    EXPECT_EQ(o.out.size(), kSize);
    EXPECT_EQ(o.err.size(), kSize);
}

TEST(WindowsProcess, CaptureLimitKillsTheChild) {
    // spill writes its two streams in turn, piece by piece: the stream with the lower limit passes it.
    struct Case {
        const char* name;
        size_t out_limit, err_limit;
        size_t overflow;
    } cases[] = {
        {"stdout", 1 << 20, size_t{64} << 20, 1 << 20},
        {"stderr, under a larger stdout limit", size_t{65} << 20, 1 << 20, 1 << 20},
        {"the default limit", kCaptureLimit, kCaptureLimit, kCaptureLimit},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The child writes 65 MiB to each stream in turn, so the stream that passes its limit
        // first is reported. In the second case stdout's 65 MiB never passes its 65 MiB limit, so
        // stderr's 1 MiB is the one reported.
        Command c(echo_exe(), {"spill", std::to_string(size_t{65} << 20)});
        c.out_limit = k.out_limit;
        c.err_limit = k.err_limit;
        Outcome o = output(c, sys_env());
        EXPECT_EQ(o.capture_overflow, k.overflow);
        EXPECT_FALSE(o.success());
        EXPECT_LT(o.out.size(), size_t{66} << 20);
    }
}

TEST(WindowsProcess, NullStdinReadsNothing) {
    Outcome o = echo({"stdin"});
    ASSERT_TRUE(o.success()) << o.status_text();
    // The child prints the number of bytes it read from stdin, so "0\n" shows its stdin gave
    // nothing.
    EXPECT_EQ(o.out, "0\n");
}

TEST(WindowsProcess, StartFailuresCarryTheSystemCode) {
    testing::TempDir t;
    Outcome missing = output(Command("no-such-program-anywhere"), sys_env());
    EXPECT_FALSE(missing.started());
    EXPECT_EQ(missing.start_errno, ERROR_FILE_NOT_FOUND);
    // os_error_text is the system's message followed by the code in parentheses;
    // ERROR_FILE_NOT_FOUND is 2.
    EXPECT_EQ(os_error_text(missing.start_errno), os_error_message(ERROR_FILE_NOT_FOUND) + " (os error 2)");
    EXPECT_FALSE(os_error_message(ERROR_FILE_NOT_FOUND).empty());

    EXPECT_EQ(output(Command(t / "missing.exe"), sys_env()).start_errno, ERROR_FILE_NOT_FOUND);
    // An argument with an embedded NUL byte makes the start fail with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(output(Command(echo_exe(), {std::string("a\0b", 3)}), sys_env()).start_errno,
              ERROR_INVALID_PARAMETER);
    Command bad_cwd(echo_exe(), {"cwd"});
    bad_cwd.cwd = t / "missing";
    Outcome o = output(bad_cwd, sys_env());
    EXPECT_FALSE(o.started());
    EXPECT_NE(o.start_errno, 0);
}

// A bare name is looked for on the PATH the child gets, as name.exe; a variable's name matches
// in any case, so a "PATH" setting replaces the "Path" the system gave.
TEST(WindowsProcess, ProgramIsFoundOnTheChildsPath) {
    Env env = Env::from({{"Path", "C:\\nowhere"}, {"SystemRoot", "C:\\windows"}});
    // With only C:\nowhere on Path, the bare name is not found even though argv_echo.exe is in a
    // real folder.
    EXPECT_EQ(output(Command("argv_echo", {"exit", "0"}), env).start_errno, ERROR_FILE_NOT_FOUND);
    Command c("argv_echo", {"env", "PATH"});
    // "PATH" replaces the inherited "Path": the echoed value is exactly the list set here.
    c.env("PATH", "C:\\nowhere;" + echo_dir());
    Outcome o = output(c, env);
    ASSERT_TRUE(o.success()) << o.start_errno;
    EXPECT_EQ(o.out, "C:\\nowhere;" + echo_dir() + "\n");
    Command with_ext("argv_echo.exe", {"exit", "4"});
    // Lower-case "path" matches too, and a name already ending in .exe is searched for as given.
    with_ext.env("path", echo_dir());
    EXPECT_EQ(output(with_ext, env).exit_code(), 4);
}

TEST(WindowsProcess, ChildSeesTheSnapshotEnvironmentAndFolder) {
    testing::TempDir t;
    Env env = sys_env();
    env.set("QUARN_SNAPSHOT_ONLY", "yes \xE2\x9C\x93");
    env.set("DROPPED", "x");
    struct Case {
        const char* name;
        std::string want;
    } cases[] = {{"QUARN_SNAPSHOT_ONLY", "yes \xE2\x9C\x93"}, {"DROPPED", "unset"}, {"ADDED", "a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command cmd(echo_exe(), {"env", c.name});
        // unset("dropped") removes the snapshot's DROPPED despite the different case; ADDED exists
        // only through the command.
        cmd.unset("dropped").env("ADDED", "a");
        EXPECT_EQ(output(cmd, env).out, c.want + "\n");
    }
    Command in_dir(echo_exe(), {"cwd"});
    in_dir.cwd = t.path();
    Outcome o = output(in_dir, env);
    ASSERT_TRUE(o.success()) << o.start_errno;
    // The trailing newline is cut and both sides are resolved, so the check compares folders
    // rather than the spelling of their paths.
    EXPECT_EQ(*realpath_of(o.out.substr(0, o.out.size() - 1)), *realpath_of(t.path()));
}

TEST(WindowsProcess, DrainAfterExitGivesUpOnPipesABackgroundChildHolds) {
    // Far apart: the drain gives up after about its bound (its own, or the 2 s every capture has),
    // the background child holds the pipes for 20 s.
    for (bool own_bound : {true, false}) {
        SCOPED_TRACE(own_bound ? "200 ms" : "the default");
        Command cmd(echo_exe(), {"linger"});
        if (own_bound) cmd.drain_after_exit = std::chrono::milliseconds(200);
        auto start = std::chrono::steady_clock::now();
        Outcome o = output(cmd, sys_env());
        // 15 s lies far from both bounds: above the 200 ms or 2 s the drain waits, and below the
        // 20 s the lingering child holds the pipes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_TRUE(o.success()) << o.status_text();
        EXPECT_EQ(o.out, "done\n");
    }
}

}  // namespace
}  // namespace quarn

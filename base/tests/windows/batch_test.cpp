// A batch file as a child (a cargo, gh or git that is a .cmd wrapper): cmd.exe reads its command
// line first, so every argument must reach the batch file, and the program it passes them on to,
// as text: no second command, no expanded variable, no argument lost.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "testsupport/support.hpp"
#include "testsupport/windows_child.hpp"
#include "testsupport/wine.hpp"

namespace quarn {
namespace {

std::string echo_exe() {
    return testing::beside_this_program("argv_echo.exe");
}

Env sys_env() {
    return Env::from({{"PATH", "C:\\windows\\system32;C:\\windows"},
                      {"SystemRoot", "C:\\windows"},
                      {"WINDIR", "C:\\windows"},
                      {"COMSPEC", "C:\\windows\\system32\\cmd.exe"}});
}

// A wrapper like cargo.cmd: hands its arguments on to argv_echo, which prints each as it got it.
std::string write_wrapper(const testing::TempDir& t, const std::string& name) {
    t.write(name, "@\"" + echo_exe() + "\" args %*\r\n");
    return t / name;
}

// Every argument goes through cmd.exe to a wrapper that hands them on, and back as it was given.
void expect_round_trip(const std::vector<std::string>& args) {
    testing::TempDir t;
    std::string wrapper = write_wrapper(t, "wrap.cmd");
    Outcome o = output(Command(wrapper, args), sys_env());
    ASSERT_TRUE(o.success()) << o.status_text() << " " << o.start_error().display() << "\n" << o.err;
    std::string want;
    for (const auto& a : args) want += a + "\n";
    EXPECT_EQ(o.out, want);
}

TEST(WindowsBatch, ArgumentsReachTheProgramBehindAWrapperAsText) {
    expect_round_trip({
        "plain",
        "x&ver",
        "a|b",
        "<in >out",
        "(paren)",
        "caret^",
        "!WINDIR!",
        "two words",
        "",
        "quote\"inside",
        "C:\\dir\\",
        "back\\\\slash\"quote",
        "unicod\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
        "a,b;c=d",
    });
}

TEST(WindowsBatch, PercentSignsReachTheProgramBehindAWrapperAsText) {
    if (testing::under_wine()) GTEST_SKIP() << testing::kWineBatchExpandsParameters;
    expect_round_trip({"%WINDIR%", "%", "100%", "%%", "%~1", "%cd:~,%"});
}

// A bare name finds the wrapper on the PATH, in any case of its extension, as cargo finds cargo.cmd.
TEST(WindowsBatch, WrapperFoundOnThePathIsRunThroughCmd) {
    testing::TempDir t;
    for (const char* name : {"lower.cmd", "upper.BAT"}) {
        SCOPED_TRACE(name);
        write_wrapper(t, name);
        std::string bare(name, std::string_view(name).find('.'));
        Command c(bare, {"x&echo injected", "(y)"});
        c.env("PATH", t.path() + ";C:\\windows\\system32");
        Outcome o = output(c, sys_env());
        ASSERT_TRUE(o.success()) << o.status_text() << " " << o.start_error().display();
        EXPECT_EQ(o.out, "x&echo injected\n(y)\n");
    }
}

TEST(WindowsBatch, ArgumentsThatEndTheCommandLineAreRefusedBeforeAnythingStarts) {
    testing::TempDir t;
    std::string marker = t / "ran";
    t.write("mark.cmd", "@echo ran> \"" + marker + "\"\r\n");
    struct Case {
        const char* name;
        std::string arg;
    } cases[] = {
        {"line feed", "a\necho injected"},
        {"carriage return", "a\rb"},
        {"NUL", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = output(Command(t / "mark.cmd", {"ok", c.arg}), sys_env());
        EXPECT_FALSE(o.started());
        EXPECT_EQ(o.start_error().io_kind(), IoKind::InvalidInput);
        EXPECT_EQ(o.start_error().display(), "batch file arguments are invalid");
        EXPECT_FALSE(exists(marker));
    }
    // The same arguments to a program that is not a batch file go as they always went.
    Outcome exe = output(Command(echo_exe(), {"args", "a\nb"}), sys_env());
    ASSERT_TRUE(exe.success()) << exe.status_text();
    EXPECT_EQ(exe.out, "a\nb\n");
}

}  // namespace
}  // namespace quarn

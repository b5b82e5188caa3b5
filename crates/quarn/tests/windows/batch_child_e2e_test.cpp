// A batch file behind bench-wrap: cmd.exe reads its command line first, so what the caller gave
// as one argument must reach the batch file as that text, never as a second command or an
// expanded variable, and what cannot be passed that way is refused before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"
#include "testsupport/wine.hpp"
#include "windows_e2e.hpp"

namespace quarn {
namespace {

using namespace windows_e2e;  // NOLINT(google-build-using-namespace)
using testing::TempDir;

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
};

// bench-wrap runs .\t.cmd, which echoes its first two parameters as it got them.
void expect_echo(const Case& c) {
    SCOPED_TRACE(c.name);
    TempDir t;
    t.write("t.cmd", "@echo [%1] [%2]\r\n");
    std::vector<std::string> args = {"bench-wrap", "--step", "s", "--ledger", t / "ledger", "--", ".\\t.cmd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = quarn(QUARN_BIN, args, t.path(), windows_env(t));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
}

TEST(WindowsBatchChild, ArgumentsReachTheBatchFileAsText) {
    const Case cases[] = {
        // Unquoted, "&" ended the first command and ran `ver` after it.
        {"ampersand", {"x&ver", "b"}, "[\"x&ver\"] [b]\r\n"},
        {"pipe and redirection", {"a|more", "<x >y"}, "[\"a|more\"] [\"<x >y\"]\r\n"},
        {"empty", {"", "after"}, "[\"\"] [after]\r\n"},
    };
    for (const auto& c : cases) expect_echo(c);
}

TEST(WindowsBatchChild, VariablesReachTheBatchFileUnexpanded) {
    if (testing::under_wine()) GTEST_SKIP() << testing::kWineBatchExpandsParameters;
    expect_echo({"variable", {"%WINDIR%", "%"}, "[\"%WINDIR%\"] [\"%\"]\r\n"});
}

TEST(WindowsBatchChild, ALineBreakIsRefusedBeforeTheBatchFileRuns) {
    TempDir t;
    std::string marker = t / "ran";
    t.write("t.cmd", "@echo ran> \"" + marker + "\"\r\n");
    auto r =
        quarn(QUARN_BIN,
              {"bench-wrap", "--step", "s", "--ledger", t / "ledger", "--", ".\\t.cmd", "a\necho injected"},
              t.path(), windows_env(t));
    EXPECT_EQ(r.code, 127) << r.out;
    EXPECT_EQ(r.err, "bench-wrap: could not run .\\t.cmd: batch file arguments are invalid\n");
    EXPECT_FALSE(exists(marker));
}

}  // namespace
}  // namespace quarn

// What gen's help walk and the bin-name check make of their children's output, in-process with fake
// programs: the help tree is bounded in total, a command listed twice is walked once, and a failing
// child's stderr is shown escaped.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/path.hpp"
#include "base/text.hpp"
#include "quarn/src/binnames.hpp"
#include "quarn/src/gendocs.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::HandlerRun;
using testing::TempDir;

// A screen clear, a bell, a right-to-left override and a line end, and how they are shown.
constexpr const char* kForgedStderr = R"(printf 'bad \033[2J\007 \342\200\256x\n' >&2)";
constexpr const char* kForgedShown = "bad \\u{1b}[2J\\u{7} \\u{202e}x\\n";

size_t line_count(const std::string& path) {
    std::string text = testing::read_file(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A fake vek: logs one line per call to <exe>.log, then runs `body`.
struct FakeVek {
    TempDir t;
    FakeBin bin{t / "bin"};
    std::string exe;
    Env env = Env::from({{"PATH", bin.path_value()}});

    explicit FakeVek(std::string_view body)
        : exe(bin.add("vek", "echo \"$*\" >> \"$0.log\"\n" + std::string(body))) {}
    size_t calls() const { return line_count(exe + ".log"); }
};

TEST(HelpTree, IsBoundedInTotal) {
    struct Case {
        const char* name;
        const char* body;
        std::string want;  // {exe} stands for the program's path
        size_t calls;
    };
    const Case cases[] = {
        // Five helps of 60 MiB each: every one is within the per-call limit, the fifth passes the total.
        {"help text",
         "case \"$*\" in --help) printf 'Commands:\\n  a\\n  b\\n  c\\n  d\\n  e\\n';;"
         " *) yes help | head -c 62914560;; esac",
         "quarn: help output of {exe} exceeds 256 MiB in total", 6},
        // Two commands at each of 20 levels: 2^21 - 1 calls without the count.
        {"commands", "if [ $# -le 20 ]; then printf 'Commands:\\n  a\\n  b\\n'; else echo leaf; fi",
         "quarn: command tree of {exe} has more than 10000 commands", 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVek vek(c.body);
        auto page = render_cli_reference(vek.env, vek.exe);
        EXPECT_EQ(page.ok() ? "a page" : page.error(), replace_all(c.want, "{exe}", vek.exe));
        EXPECT_EQ(vek.calls(), c.calls);
    }
}

TEST(HelpTree, ACommandListedTwiceIsWalkedOnce) {
    FakeVek vek(
        "case \"$*\" in\n"
        "  --help) printf 'Commands:\\n  run\\n  stop\\n  run  again\\n';;\n"
        "  'run --help') printf 'Commands:\\n  x\\n  x\\n';;\n"
        "  *) echo \"help of $*\";;\n"
        "esac\n");
    auto page = render_cli_reference(vek.env, vek.exe);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->substr(page->find("## vek\n")),
              "## vek\n\n```text\nCommands:\n  run\n  stop\n  run  again\n```\n"
              "\n## vek run\n\n```text\nCommands:\n  x\n  x\n```\n"
              "\n### vek run x\n\n```text\nhelp of run x --help\n```\n"
              "\n## vek stop\n\n```text\nhelp of stop --help\n```\n");
    EXPECT_EQ(testing::read_file(vek.exe + ".log"), "--help\nrun --help\nrun x --help\nstop --help\n");
}

TEST(HelpText, AFailingHelpsStderrIsEscaped) {
    struct Case {
        const char* name;
        const char* end;
        std::string want;
    };
    const Case cases[] = {
        {"failed", "exit 2",
         "quarn: \"{exe}\" \"--help\" failed (exit code: 2); stderr:\n" + std::string(kForgedShown)},
        {"empty help", "exit 0",
         "quarn: \"{exe}\" \"--help\" produced empty help (exit code: 0); stderr:\n" +
             std::string(kForgedShown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVek vek(std::string(kForgedStderr) + "; " + c.end);
        auto r = help_text(vek.env, vek.exe, {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), replace_all(c.want, "{exe}", vek.exe));
    }
}

TEST(CheckBinNames, CargoOutputIsBoundedAndItsStderrEscaped) {
    struct Case {
        const char* name;
        const char* script;
        int code;
        std::string report;  // stderr for exit 1, the stop's message for 101
    };
    const Case cases[] = {
        {"failing with a forged stderr", R"(printf 'bad \033[2J\007 \342\200\256x\n' >&2; exit 1)", 1,
         "quarn check: FAILED \xE2\x80\x94 could not enumerate bin targets: cargo metadata failed: " +
             std::string(kForgedShown) + "\n"},
        {"endless stdout", "exec yes", 101, "cargo metadata output exceeds 256 MiB"},
        {"endless stderr", "yes >&2", 101, "cargo metadata output exceeds 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        FakeBin bin(t / "bin");
        std::string cargo = bin.add("cargo", c.script);
        HandlerRun r = testing::run_handler([&](Ctx& ctx) { check_bin_names_at(ctx, cargo, t.path()); },
                                            Env::from({{"PATH", "/usr/bin:/bin"}}), t.path());
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(c.code == 1 ? r.err : r.message, c.report);
    }
}

}  // namespace
}  // namespace quarn

// The CLI reference page and the drift gate, in-process: fake cargo and vek programs in a private
// folder, the work-tree root injected through the context.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "quarn/src/cargo_target.hpp"
#include "quarn/src/gendocs.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::HandlerRun;
using testing::TempDir;
using testing::TestCtx;

// Golden pages, the source changelog and the fake cargo and vek scripts are read from the source
// tree.
const std::string kFixtures = std::string(QUARN_SOURCE_DIR) + "/crates/quarn/tests/fixtures/gen";
// The three-byte dash used by the drift messages and the golden page header.
const std::string kDash = "\xE2\x80\x94";

std::string fixture(std::string_view name) {
    return testing::read_file(join(kFixtures, name));
}

std::string with_crlf(std::string_view s) {
    return replace_all(s, "\n", "\r\n");
}

// Writes an executable script (its text includes its own "#!" line).
std::string write_script(const std::string& path, std::string_view text) {
    if (auto up = parent(path)) (void)create_dir_all(*up);
    if (!write_whole(path, text)) throw std::runtime_error("cannot write " + path);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A work tree with the fixture changelog and pages as generated, a fake cargo that logs its calls,
// and the fixture vek program in the target folder named by CARGO_TARGET_DIR.
struct Tree {
    TempDir tmp;
    std::string root = tmp / "tree";
    FakeBin bin{tmp / "bin"};
    std::string target = tmp / "target";
    std::string exe = join(target, "debug", "vek");
    Env env;

    // The pages start out as generated, so compare mode passes on an untouched tree and write mode
    // must overwrite files that are already there.
    Tree() {
        tmp.write("tree/CHANGELOG.md", fixture("CHANGELOG.md"));
        tmp.write("tree/docs-site/src/cli/reference.md", fixture("reference.md"));
        tmp.write("tree/docs-site/src/changelog.md", fixture("changelog.md"));
        write_script(join(bin.dir(), "cargo"), fixture("cargo.sh"));
        write_script(exe, fixture("vek.sh"));
        env = Env::from({{"PATH", bin.path_value()}, {"CARGO_TARGET_DIR", target}});
    }
    std::string page(std::string_view rel) const { return join(root, rel); }
};

// Runs gen_docs through run_handler with the tree's environment and its root as the work-tree
// root, capturing the exit code, stdout, stderr and any stop message.
HandlerRun run_gen(const Tree& t, GenMode mode) {
    return testing::run_handler([&](Ctx& c) { gen_docs(c, mode); }, t.env, t.root);
}

// A command is the first word of a line with exactly two leading spaces inside a block opened by
// an unindented heading such as Commands: or User commands:, with trailing blanks allowed. help is
// left out and duplicates stay. A blank or white-space-only line closes the block, and a line
// starting Options: inside a block ends the whole walk. With CR LF ends the CR is dropped, so the
// CR-only line is blank and closes the block.
TEST(HelpSubcommands, ReadsTheCommandBlocks) {
    struct Case {
        const char* name;
        std::string help;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"one block, help left out",
         "Usage: vek\n\nCommands:\n  run  Run it\n  help  Print help\n  stop\n",
         {"run", "stop"}},
        {"lines outside a block are not commands", "  early  x\nCommands:\n  run  x\n", {"run"}},
        {"a blank line ends the block, a later heading opens another",
         "Commands:\n  a  x\n \t\n  lost  x\nUser commands:\n  b  x\n\nAgent commands:\n  c\n",
         {"a", "b", "c"}},
        {"Options: inside a block ends the walk",
         "Commands:\n  a  x\nOptions:\n  -h\nCommands:\n  b\n",
         {"a"}},
        {"Options: after a blank line does not",
         "Commands:\n  a\n\nOptions:\n  -h\nCommands:\n  b\n",
         {"a", "b"}},
        {"Options: counts by its start", "Commands:\n  a\nOptions: all of them\nCommands:\n  b\n", {"a"}},
        {"deeper indentation and tabs are skipped",
         "Commands:\n  a  first\n   wrapped\n\tb\n  c\n",
         {"a", "c"}},
        {"the first word after two spaces",
         "Commands:\n  \xC2\xA0"
         "a  x\n  b\tx\n",
         {"a", "b"}},
        {"duplicates stay", "Commands:\n  a\n  a\n", {"a", "a"}},
        {"heading with trailing white space", "Commands:  \t\n  a\n", {"a"}},
        {"indented heading is not a heading", "  Commands:\n  a\n", {}},
        {"CR LF line ends", "Commands:\r\n  a  x\r\n\r\n  b\r\n", {"a"}},
        {"no heading", "Usage: vek\n  a\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(help_subcommands(c.help), c.want);
    }
}

// Only when the first word is exactly api does --adapter x go in right after it; api later in the
// path, or apis, stays as given, so {"api","call"} becomes {"api","--adapter","x","call"}.
TEST(HelpArgv, ApiAsFirstWordTakesAnAdapter) {
    using W = std::vector<std::string>;
    struct Case {
        W path, want;
    };
    const Case cases[] = {
        {{}, {}},
        {{"daemon"}, {"daemon"}},
        {{"api"}, {"api", "--adapter", "x"}},
        {{"api", "call"}, {"api", "--adapter", "x", "call"}},
        {{"api", "api"}, {"api", "--adapter", "x", "api"}},
        {{"daemon", "api"}, {"daemon", "api"}},
        {{"apis"}, {"apis"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.empty() ? "(top)" : c.path[0]);
        EXPECT_EQ(help_argv(c.path), c.want);
    }
}

// With root /w, a value that is unset, empty or not UTF-8 (\xFF) gives /w/target/debug. A relative
// value joins under the root with a trailing slash dropped, so a/b/ gives /w/a/b/debug, and an
// absolute one replaces the root.
TEST(CliTargetDir, FollowsCargoTargetDir) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::string want;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "/w/target/debug"}, {"empty", "", "/w/target/debug"},
        {"relative", "out", "/w/out/debug"},        {"relative, nested", "a/b/", "/w/a/b/debug"},
        {"absolute", "/abs", "/abs/debug"},         {"not Unicode", "/abs\xFF", "/w/target/debug"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        if (c.value) env.set("CARGO_TARGET_DIR", *c.value);
        EXPECT_EQ(cli_target_dir("/w", env.get_utf8("CARGO_TARGET_DIR")), c.want);
    }
}

// help_text runs the program with the words and then --help. On success only the CR just before an
// LF goes, so lone\rCR\r\r\n comes out as lone\rCR\r\n; vek.exe becomes vek, invalid UTF-8 becomes
// U+FFFD and nothing is trimmed. Failures quote the whole argv, give the exit code or signal and
// the stderr with line ends shown as \n, and leave stdout out; output that is only white space
// counts as empty help.
TEST(HelpText, DecodesOrReportsTheHelpCall) {
    struct Case {
        const char* name;
        const char* script;  // none: no program at all
        std::vector<std::string> words;
        bool ok;
        std::string want;  // "{exe}" stands for the program's path
    };
    const Case cases[] = {
        {"CR LF and vek.exe",
         "printf 'Usage: vek.exe run\\r\\n\\r\\nsee vek.exe.\\r\\nlone\\rCR\\r\\r\\n'",
         {},
         true,
         "Usage: vek run\n\nsee vek.\nlone\rCR\r\n"},
        {"invalid UTF-8 becomes U+FFFD",
         "printf 'a\\377b\\n'",
         {},
         true,
         "a\xEF\xBF\xBD"
         "b\n"},
        {"nothing trimmed, no line end added", "printf '\\n  Usage: vek'", {}, true, "\n  Usage: vek"},
        {"the words come before --help",
         "printf '%s|' \"$@\"",
         {"api", "--adapter", "x"},
         true,
         "api|--adapter|x|--help|"},
        {"failing",
         "echo 'bad adapter' >&2; echo partial; exit 3",
         {"api", "--adapter", "x"},
         false,
         "quarn: \"{exe}\" \"api\" \"--adapter\" \"x\" \"--help\" failed (exit code: 3); stderr:\nbad "
         "adapter\\n"},
        {"killed by a signal",
         "kill -9 $$",
         {},
         false,
         "quarn: \"{exe}\" \"--help\" failed (signal: 9 (SIGKILL)); stderr:\n"},
        {"white space only",
         "printf ' \\t\\r\\n\\n'; printf 'warn\\377' >&2",
         {"daemon"},
         false,
         "quarn: \"{exe}\" \"daemon\" \"--help\" produced empty help (exit code: 0); "
         "stderr:\nwarn\xEF\xBF\xBD"},
        {"Unicode white space only",
         "printf '\\342\\200\\203\\n'",
         {},
         false,
         "quarn: \"{exe}\" \"--help\" produced empty help (exit code: 0); stderr:\n"},
        {"no output",
         "exit 0",
         {},
         false,
         "quarn: \"{exe}\" \"--help\" produced empty help (exit code: 0); stderr:\n"},
        {"missing program",
         nullptr,
         {},
         false,
         "quarn: run \"{exe}\" \"--help\": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::string exe = t / "vek";
        if (c.script) write_script(exe, std::string("#!/bin/sh\n") + c.script + "\n");
        // A PATH of only /usr/bin:/bin is enough for the /bin/sh scripts and the printf and kill
        // they call.
        auto r = help_text(Env::from({{"PATH", "/usr/bin:/bin"}}), exe, c.words);
        std::string want = replace_all(c.want, "{exe}", exe);
        // The result's text is streamed on a mismatch, so a wrong ok flag shows what help_text
        // said.
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? *r : r.error());
        EXPECT_EQ(r.ok() ? *r : r.error(), want);
    }
}

TEST(CliReference, FixtureTreeGivesTheGoldenPage) {
    Tree t;
    std::string golden = fixture("reference.md");
    auto page = render_cli_reference(t.env, t.exe);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(*page, golden);
    // The fixed parts, by size: the header and the top section's head.
    EXPECT_EQ(golden.find("## vek\n\n```text\nThe vek"), 198u);
    // The header is the first 198 bytes and holds the page's only dash, at byte 129; the search
    // from 130 shows that no second dash follows anywhere.
    EXPECT_EQ(golden.substr(0, 198).find(kDash), 129u);
    EXPECT_EQ(golden.find(kDash, 130), std::string::npos);
}

TEST(CliReference, CommandTreeDepthIsCapped) {
    Tree t;
    // Every path lists the same command again: without a cap the walk would never end.
    write_script(t.exe, "#!/bin/sh\necho call >> \"$0.log\"\nprintf 'Commands:\\n  x  again\\n'\n");
    HandlerRun r = run_gen(t, GenMode::Write);
    std::string path = "vek";
    // The refused path is vek followed by 65 copies of x, one past the 64-level cap.
    for (int i = 0; i < 65; ++i) path += " x";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "quarn: command tree deeper than 64 levels at " + path + "\n");
    // The top help and one call per level up to 64; the 65th level is refused before its call.
    EXPECT_EQ(testing::read_file(t.exe + ".log").size(), 65u * 5);
    EXPECT_EQ(testing::read_file(t.page(kCliReferencePage)), fixture("reference.md")) << "no page is written";
}

// build_cli runs cargo build -q -p vek --bin vek with the root as working folder, returns the
// debug vek under CARGO_TARGET_DIR and prints nothing.
TEST(BuildCli, RunsCargoInTheRootAndFindsTheDebugExecutable) {
    Tree t;
    TestCtx c(t.env, t.root);
    EXPECT_EQ(build_cli(c, t.root), t.exe);
    // The logged working folder is the resolved root, hence realpath_of.
    auto cwd = realpath_of(t.root);
    ASSERT_TRUE(cwd.ok());
    EXPECT_EQ(t.bin.log("cargo"), "--- call\nbuild\n-q\n-p\nvek\n--bin\nvek\n" + *cwd + "\n");
    EXPECT_EQ(c.err.str(), "");
}

// A failing exit and a kill give the same stop message, while a missing cargo gives the spawn
// error in its debug form. Each is a stop: exit 101, the text in message and nothing on stderr.
TEST(BuildCli, StopsWhenCargoFailsOrIsMissing) {
    struct Case {
        const char* name;
        const char* cargo_exit;  // none: no cargo on the PATH
        std::string want;
    };
    const Case cases[] = {
        {"cargo exits 1", "1", "building vek failed"},
        {"cargo killed", "kill", "building vek failed"},
        {"no cargo", nullptr,
         "cargo build vek: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        // The fake cargo exits with the value of FAKE_CARGO_EXIT; without it, PATH names a folder
        // that is never created, so no cargo is found.
        if (c.cargo_exit)
            t.env.set("FAKE_CARGO_EXIT", c.cargo_exit);
        else
            t.env.set("PATH", t.tmp / "empty");
        HandlerRun r = run_gen(t, GenMode::Write);
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.want);
        EXPECT_EQ(r.err, "");
    }
}

// Step 2 of `check`: gen_docs in compare mode over the fixture tree and a change to it.
TEST(GenDocsCompare, PassesOnGeneratedPagesAndReportsDrift) {
    const std::string cli_drift =
        "quarn check: docs-site/src/cli/reference.md drifted from the binary's --help " + kDash +
        " run `cargo run -p quarn -- gen` and commit\n";
    const std::string log_drift = "quarn check: docs-site/src/changelog.md drifted from CHANGELOG.md " +
                                  kDash + " run `cargo run -p quarn -- gen` and commit\n";
    struct Case {
        const char* name;
        void (*change)(const Tree&);
        int code;
        std::string want;  // stderr; "{root}" stands for the work-tree root
    };
    const Case cases[] = {
        {"pages as generated", [](const Tree&) {}, 0, ""},
        {"CR LF copies",
         [](const Tree& t) {
             for (auto rel : {kCliReferencePage, kChangelogPage})
                 ASSERT_TRUE(write_whole(t.page(rel), with_crlf(testing::read_file(t.page(rel)))).ok());
         },
         0, ""},
        {"one byte changed in the CLI page",
         [](const Tree& t) {
             std::string s = testing::read_file(t.page(kCliReferencePage));
             s[s.find("Print version")] = 'p';
             ASSERT_TRUE(write_whole(t.page(kCliReferencePage), s).ok());
         },
         1, cli_drift},
        {"extra line end on the CLI page",
         [](const Tree& t) {
             ASSERT_TRUE(
                 write_whole(t.page(kCliReferencePage), testing::read_file(t.page(kCliReferencePage)) + "\n")
                     .ok());
         },
         1, cli_drift},
        {"CLI page with a lone CR line end",
         [](const Tree& t) {
             std::string s = testing::read_file(t.page(kCliReferencePage));
             // Two CRs before the final LF make CR CR LF, which is not a CR LF copy, so it counts
             // as drift.
             ASSERT_TRUE(write_whole(t.page(kCliReferencePage), s.insert(s.size() - 1, "\r\r")).ok());
         },
         1, cli_drift},
        {"one byte changed in the changelog page",
         [](const Tree& t) {
             std::string s = testing::read_file(t.page(kChangelogPage));
             // The first 0 of 0.2.0 becomes 1 only in the generated page, not in CHANGELOG.md, so
             // the two disagree.
             s[s.find("0.2.0")] = '1';
             ASSERT_TRUE(write_whole(t.page(kChangelogPage), s).ok());
         },
         1, log_drift},
        {"extra line end on the changelog page",
         [](const Tree& t) {
             ASSERT_TRUE(
                 write_whole(t.page(kChangelogPage), testing::read_file(t.page(kChangelogPage)) + "\n").ok());
         },
         1, log_drift},
        {"CHANGELOG.md changed",
         [](const Tree& t) {
             ASSERT_TRUE(
                 write_whole(join(t.root, "CHANGELOG.md"), fixture("CHANGELOG.md") + "- One more.\n").ok());
         },
         1, log_drift},
        {"CHANGELOG.md with CR LF line ends",
         [](const Tree& t) {
             ASSERT_TRUE(write_whole(join(t.root, "CHANGELOG.md"), with_crlf(fixture("CHANGELOG.md"))).ok());
         },
         0, ""},
        {"CLI page missing", [](const Tree& t) { ASSERT_TRUE(remove_file(t.page(kCliReferencePage)).ok()); },
         1,
         "quarn check: read checked-in docs-site/src/cli/reference.md: No such file or directory (os error "
         "2) "
         "(run `cargo run -p quarn -- gen`)\n"},
        {"changelog page not UTF-8",
         [](const Tree& t) { ASSERT_TRUE(write_whole(t.page(kChangelogPage), "# Changelog\n\xFF\n").ok()); },
         1,
         "quarn check: read checked-in docs-site/src/changelog.md: stream did not contain valid UTF-8 "
         "(run `cargo run -p quarn -- gen`)\n"},
        {"CHANGELOG.md missing",
         [](const Tree& t) { ASSERT_TRUE(remove_file(join(t.root, "CHANGELOG.md")).ok()); }, 1,
         "quarn: read {root}/CHANGELOG.md: No such file or directory (os error 2)\n"},
        {"a help call fails",
         [](const Tree& t) { write_script(t.exe, "#!/bin/sh\necho nope >&2\nexit 4\n"); }, 1,
         "quarn: \"{root}/../target/debug/vek\" \"--help\" failed (exit code: 4); stderr:\nnope\\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        c.change(t);
        auto before_cli = read_bytes(t.page(kCliReferencePage));
        HandlerRun r = run_gen(t, GenMode::Compare);
        EXPECT_EQ(r.code, c.code) << r.message;
        // The program lies in the target folder beside the root, so the {root}/../target form maps
        // to t.target before the plain {root} is replaced.
        std::string want = replace_all(c.want, "{root}/../target", t.target);
        EXPECT_EQ(r.err, replace_all(want, "{root}", t.root));
        EXPECT_EQ(r.out, "");
        // Whether the CLI page exists must be the same before and after the run, and where it
        // existed its bytes must be unchanged.
        EXPECT_EQ(read_bytes(t.page(kCliReferencePage)).ok(), before_cli.ok())
            << "compare mode writes nothing";
        if (before_cli) {
            EXPECT_EQ(testing::read_file(t.page(kCliReferencePage)), *before_cli);
        }
        // The first 14 bytes of the cargo log are the --- call line and build, so even the drift
        // and error cases built vek first.
        EXPECT_EQ(t.bin.log("cargo").substr(0, 14), "--- call\nbuild")
            << "the build runs in compare mode too";
    }
}

// Both pages are made stale first, so golden text afterwards can only come from this run; the
// report names each page by its absolute path.
TEST(GenDocsWrite, WritesBothPagesAndReportsThem) {
    Tree t;
    for (auto rel : {kCliReferencePage, kChangelogPage})
        ASSERT_TRUE(write_whole(t.page(rel), "stale\n").ok());
    HandlerRun r = run_gen(t, GenMode::Write);
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.err, "quarn gen: wrote " + t.page(kCliReferencePage) + "\nquarn gen: wrote " +
                         t.page(kChangelogPage) + "\n");
    EXPECT_EQ(testing::read_file(t.page(kCliReferencePage)), fixture("reference.md"));
    EXPECT_EQ(testing::read_file(t.page(kChangelogPage)), fixture("changelog.md"));
}

// With docs-site gone the first write fails, and the message names the page relative to the root,
// unlike the absolute paths in the wrote lines.
TEST(GenDocsWrite, WriteFailureNamesTheRelativePath) {
    Tree t;
    ASSERT_TRUE(remove_dir_all(join(t.root, "docs-site")).ok());
    HandlerRun r = run_gen(t, GenMode::Write);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "quarn gen: write docs-site/src/cli/reference.md: No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A help that never ends is cut off at the limit instead of growing gen without bound.
TEST(HelpText, EndlessOutputStopsAtTheLimit) {
    // The program yes prints forever, so only the 64 MiB limit in help_text ends the read; the
    // error names the program path.
    TempDir t;
    std::string exe = t / "vek";
    write_script(exe, "#!/bin/sh\nexec yes\n");
    auto r = help_text(Env::from({{"PATH", "/usr/bin:/bin"}}), exe, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "quarn: help output of " + exe + " exceeds 64 MiB");
}

}  // namespace
}  // namespace quarn

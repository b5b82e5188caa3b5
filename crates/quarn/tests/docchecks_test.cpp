// Check steps 3 and 4: leak lines, the leak report across the three documents, and the link table of
// docs-site/llms.txt on a fixture tree.
#include "quarn/src/docchecks.hpp"

#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;
using testing::TestCtx;

// Each result is a 1-based line number with the matched code. Matches are grouped by the form of
// code; inside one form they follow text order. Only LF advances the line count, so CR LF text
// counts one line per pair. A letter directly before the code ("FF-1") keeps it from matching.
TEST(DocLeaks, FindCodeLeaks) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Leak> want;
    };
    const Case cases[] = {
        {"a code on line 3", "a\nb\nsee F-12 here\n", {{3, "F-12"}}},
        {"form order, not line order", "x\nREQ-AB\n\n\n\n\n\n\nADR-9\n", {{2, "REQ-AB"}, {9, "ADR-9"}}},
        {"at position 0", "F-1", {{1, "F-1"}}},
        {"after CR LF: only the LF starts a line", "a\r\nF-3\r", {{2, "F-3"}}},
        {"two on one line", "F-1 and F-2", {{1, "F-1"}, {1, "F-2"}}},
        {"none", "FF-1 plain", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_code_leaks(c.text), c.want);
    }
}

using StepRun = testing::HandlerRun;

// Runs a check step with root as the tree it reads. No step may write to stdout, so that is
// asserted on every run.
StepRun run_step(void (*step)(Ctx&), const std::string& root) {
    StepRun r = testing::run_handler(step, {}, root);
    EXPECT_EQ(r.out, "");
    return r;
}

// The header printed once before the leak lines of each document that has leaks.
std::string leak_head(std::string_view rel) {
    return "quarn check: internal tracker/decision codes leaked into public generated documentation (" +
           std::string(rel) + "). Rewrite the source doc-comments in plain language:\n";
}

// Documents are reported in a fixed order: the CLI reference, the changelog, then the manifest
// schema. A clean document gets no header, and leaks make the step exit with code 1.
TEST(DocLeaks, Step) {
    TempDir t;
    t.write("docs-site/src/cli/reference.md", "# CLI\nADR-4 and REQ-X\n");
    t.write("docs-site/src/changelog.md", "clean\n");
    t.write("crates/vek-runtime/manifest.schema.json", "{}\n\"M12-W3\"\n");
    auto r = run_step(check_doc_leaks, t.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              leak_head("docs-site/src/cli/reference.md") +
                  "  docs-site/src/cli/reference.md:2: REQ-X\n  docs-site/src/cli/reference.md:2: ADR-4\n" +
                  leak_head("crates/vek-runtime/manifest.schema.json") +
                  "  crates/vek-runtime/manifest.schema.json:2: M12-W3\n");

    // With the schema missing, leaks already found in earlier documents are still printed. The
    // step then stops with code 101 and names the generated documentation in the message; os_debug
    // picks the platform's error text.
    ASSERT_TRUE(remove_file(t / "crates/vek-runtime/manifest.schema.json"));
    r = run_step(check_doc_leaks, t.path());
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.err,
              leak_head("docs-site/src/cli/reference.md") +
                  "  docs-site/src/cli/reference.md:2: REQ-X\n  docs-site/src/cli/reference.md:2: ADR-4\n");
    EXPECT_EQ(r.message,
              "checked-in generated documentation: " +
                  testing::os_debug("Os { code: 2, kind: NotFound, message: \"No such file or directory\" }",
                                    testing::kWinFileNotFound));

    t.write("docs-site/src/cli/reference.md", "ok\n");
    // A byte that is not valid UTF-8 stops the step with an InvalidData error instead of being
    // scanned.
    t.write("docs-site/src/changelog.md", "bad \xFF\n");
    r = run_step(check_doc_leaks, t.path());
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(
        r.message,
        "checked-in generated documentation: Error { kind: InvalidData, message: \"stream did not contain "
        "valid UTF-8\" }");

    t.write("docs-site/src/changelog.md", "ok\n");
    t.write("crates/vek-runtime/manifest.schema.json", "{}\n");
    // With all three documents clean and readable, the step passes with empty stderr.
    r = run_step(check_doc_leaks, t.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

// Link targets in llms.txt are checked against docs-site/src after leading slashes are dropped.
// Web links are skipped only when the scheme begins the target. Anchors stay in the looked-up
// name. Every "](" starts a target that runs to the next ")", even across lines, and an unclosed
// one is ignored. Folders count as dead. Repeats are kept, and the list is printed with debug_list
// escaping.
TEST(LlmsLinks, DeadLists) {
    TempDir t;
    t.write("docs-site/src/page.md", "p\n");
    // The fixture pages. SUMMARY.md is read when an index links llms-full.txt, and its x.png link
    // is tolerated there.
    t.write("docs-site/src/SUMMARY.md", "- [P](page.md)\n- [img](x.png)\n");
    // A real folder, used to show that a link to a directory is reported dead.
    ASSERT_TRUE(create_dir_all(t / "docs-site/src/folder"));
    struct Case {
        const char* name;
        std::string index;
        std::vector<std::string> dead;
    };
    const Case cases[] = {
        {"leading slashes", "[a](/page.md) [b](//page.md) [c](page.md)", {}},
        {"web links skipped", "[w](https://x/missing.md) [v](http://y)", {}},
        {"a slash before the scheme", "[w](/https://x)", {"https://x"}},
        {"an anchor is looked up as written", "[a](page.md#x)", {"page.md#x"}},
        {"no later parenthesis", "[a](missing.md", {}},
        {"the target runs across lines", "[a](pa\nge.md) [b](x\n)", {"pa\nge.md", "x\n"}},
        {"every ]( counts", "[a](x [b](page.md)", {"x [b](page.md"}},
        {"a folder is dead", "[f](folder)", {"folder"}},
        {"generated and root files",
         "[f](llms-full.txt) [s](manifest.schema.json) [i](install.sh)",
         {"manifest.schema.json", "install.sh"}},
        {"repeats kept, escapes shown",
         "[a](gone.md) [b](gone.md) [c](q\"\\.md)",
         {"gone.md", "gone.md", "q\"\\.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the index and runs the step again over the same fixture tree.
        t.write("docs-site/llms.txt", c.index);
        auto r = run_step(check_llms_links, t.path());
        if (c.dead.empty()) {
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, "quarn check: dead links in docs-site/llms.txt: " + debug_list(c.dead) + "\n");
        }
    }
    // debug_list escapes quotes and backslashes inside each quoted entry.
    EXPECT_EQ(debug_list(std::vector<std::string>{"q\"\\.md"}), "[\"q\\\"\\\\.md\"]");

    // Once manifest.schema.json exists under crates/vek-runtime and install.sh exists at the
    // repository root, both links resolve, with or without a leading slash. install.ps1 is still
    // absent.
    t.write("crates/vek-runtime/manifest.schema.json", "{}");
    t.write("install.sh", "");
    t.write("docs-site/llms.txt", "[s](manifest.schema.json) [i](/install.sh) [p](install.ps1)");
    auto r = run_step(check_llms_links, t.path());
    EXPECT_EQ(r.err, "quarn check: dead links in docs-site/llms.txt: [\"install.ps1\"]\n");
}

// A link to llms-full.txt makes the step read SUMMARY.md. A missing SUMMARY.md stops with code
// 101. A summary with only web links passes, and one that links a missing page stops naming it. If
// llms.txt itself is absent, the step stops before anything else.
TEST(LlmsLinks, GeneratedFullText) {
    TempDir t;
    t.write("docs-site/llms.txt", "[all](/llms-full.txt)");
    auto r = run_step(check_llms_links, t.path());
    EXPECT_EQ(r.code, 101);
    // No docs-site/src folder: on Windows a missing folder on the path has a code of its own.
    EXPECT_EQ(r.message,
              "SUMMARY.md: " + testing::os_debug("Os { code: 2, kind: NotFound, message: \"No such "
                                                 "file or directory\" }",
                                                 testing::kWinPathNotFound));

    t.write("docs-site/src/SUMMARY.md", "# Summary, no pages\n[site](https://x)\n");
    r = run_step(check_llms_links, t.path());
    EXPECT_EQ(r.code, 0);

    t.write("docs-site/src/SUMMARY.md", "[m](missing.md)");
    r = run_step(check_llms_links, t.path());
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.message, "SUMMARY links missing page missing.md");

    TempDir none;
    r = run_step(check_llms_links, none.path());
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.message, "docs-site/llms.txt (the curated index): " +
                             testing::os_debug("Os { code: 2, kind: NotFound, message: \"No such file or "
                                               "directory\" }",
                                               testing::kWinPathNotFound));
}

}  // namespace
}  // namespace quarn

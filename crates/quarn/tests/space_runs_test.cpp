// Check step 8: one table of source snippets and the runs found in them, the literal renderer, and
// the exact report over a fixture tree.
#include "quarn/src/space_runs.hpp"

#include <gtest/gtest.h>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;
using testing::TestCtx;
using Runs = std::vector<SpaceRun>;

// The rendered text is shared so that several runs on one line point to the same text; the line is
// 1-based and the last field is the run length.
SpaceRun hit(std::string rendered, size_t line, size_t run) {
    return {std::make_shared<const std::string>(std::move(rendered)), line, run};
}

TEST(SpaceRuns, Snippets) {
    struct Case {
        const char* name;
        std::string source;
        Runs want;
    };
    // Only interior runs of three or more spaces count; two spaces, tabs and runs at a literal's
    // start or end do not. A continued literal drops the next line's indentation and is reported
    // on its opening line. Escapes are rendered before the search: after "\n" the run before "y"
    // is leading, so only the one between "y" and "z" is hit. A marker needs a token, may sit
    // above through comment and blank lines, and stops at code, a test block or a continued
    // literal.
    const Case cases[] = {
        {"two spaces", "f(\"a  b\");", {}},
        {"three spaces", "f(\"a   b\");", {hit("a   b", 1, 3)}},
        {"at the start or the end", "f(\"   a\", \"a   \");", {}},
        {"tabs", "f(\"a\t\t\tb\");", {}},
        {"a continued literal renders without the indentation", "f(\"a \\\n        b\");", {}},
        {"a run on the continuation line has the opening line",
         "x\nf(\"a \\\n        b   c\");\ny(\"p    q\");",
         {hit("a b   c", 2, 3), hit("p    q", 4, 4)}},
        {"escapes render before the search", "f(\"x\\n   y   z\");", {hit("   y   z", 1, 3)}},
        {"\\t and unicode escapes", "f(\"\\t\\u{41}   \\x41\\u{+41}\");", {hit("\tA   AA", 1, 3)}},
        {"a surrogate adds nothing; an unclosed brace takes the rest",
         "f(\"a\\u{d800}   b\\u{41\");",
         {hit("a   bA", 1, 3)}},
        {"exempt keywords",
         "expect(\"a   b\");\npanic!(\"a   b\");\nassert_eq!(x, \"a   b\");\nunreachable!(\"a   b\");",
         {}},
        {"a trailing marker", "f(\"a   b\"); // spacerun-ok: pad \xE2\x80\x94 table", {}},
        {"a marker above, a blank line between",
         "// spacerun-ok: pad \xE2\x80\x94 table\n\nf(\"a   b\");",
         {}},
        {"a bare marker", "f(\"a   b\"); // spacerun-ok", {hit("a   b", 1, 3)}},
        {"a marker token beginning with punctuation",
         "f(\"a   b\"); // spacerun-ok:<x>",
         {hit("a   b", 1, 3)}},
        {"a marker above comment and blank lines without one",
         "// spacerun-ok: pad\n// more\n\n   // and more\nf(\"a   b\");",
         {}},
        {"a marker does not reach past a test block below it",
         "// spacerun-ok: pad\n#[cfg(test)]\nmod t {}\n\nf(\"a   b\");",
         {hit("a   b", 5, 3)}},
        {"a marker does not reach past a continued literal below it",
         "// spacerun-ok: pad\nf(\"x\\\n  y\");\ng(\"a   b\");",
         {hit("a   b", 4, 3)}},
        {"characters of several bytes around and inside literals",
         "f(\"\xC3\xA9\", \"a\xE2\x80\x94   b\", \"\\\xC3\xA9   c\");",
         {hit("a\xE2\x80\x94   b", 1, 3), hit("\\\xC3\xA9   c", 1, 3)}},
        {"the runs of one line, each shown with it",
         "f(\"a   b    c\");",
         {hit("a   b    c", 1, 3), hit("a   b    c", 1, 4)}},
        {"a code line between marker and literal",
         "// spacerun-ok: pad\nlet x = 1;\nf(\"a   b\");",
         {hit("a   b", 3, 3)}},
        {"comment lines are not scanned", "   // f(\"a   b\");", {}},
        {"a test block with braces in strings, raw strings, chars and comments",
         "#[cfg(test)]\nmod tests {\n    const A: &str = \"}\";\n    const B: &str = r#\"}\"#;\n    const C: "
         "char = "
         "'{';\n    // }\n    fn f() { g(\"a   b\"); }\n}\nf(\"c   d\");",
         {hit("c   d", 9, 3)}},
        {"an indented test attribute is not recognised",
         "  #[cfg(test)]\nmod t { f(\"a   b\"); }",
         {hit("a   b", 2, 3)}},
        {"a raw string's closing quote opens a literal",
         "let s = r\"a\"; f(1,   2); g(\"\");",
         {hit("; f(1,   2); g(", 1, 3)}},
        {"a quote character literal opens nothing", "let q = '\"'; f(1,   2);", {}},
        {"scanning resumes at the line after a continued literal",
         "f(\"a\\\n  b\"); g(\"x   y\");\nh(\"p   q\");",
         {hit("p   q", 3, 3)}},
        {"a literal without continuation is cut at the line end",
         "f(\"a   b\nc   d\");",
         {hit("a   b", 1, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole vector is compared, so hits must come in source order, with a line's runs in
        // their order.
        EXPECT_EQ(space_runs_in_file(c.source), c.want);
    }
}

TEST(SpaceRuns, RenderLiteral) {
    struct Case {
        std::string raw, want;
    };
    const Case cases[] = {
        {"a\\\n \t b", "ab"},
        {"a\\\r\n  b", "ab"},
        {"\\\"\\'\\0\\\\\\n\\r\\t", std::string("\"'\0\\\n\r\t", 7)},
        {"\\uABC", "ABC"},
        {"\\u{1F600}", "\xF0\x9F\x98\x80"},
        {"\\u{110000}x", "x"},
        {"\\u{_41}x", "x"},
        {"\\xffg", "\xC3\xBFg"},
        {"\\x4g", "\x04g"},
        {"\\xg", "g"},
        {"\\q", "\\q"},
        {"end\\", "end\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(render_literal(c.raw), c.want);
    }
}

TEST(SpaceRuns, Markers) {
    // The colon must follow "spacerun-ok" directly, and a token must follow after optional blanks.
    // Here x and 7 count, but "é" and an empty rest do not. A marker glued to preceding letters is
    // rejected.
    EXPECT_TRUE(marker_has_token("// spacerun-ok:x"));
    EXPECT_TRUE(marker_has_token("// spacerun-ok: \t 7 why"));
    EXPECT_FALSE(marker_has_token("// spacerun-ok : x"));
    EXPECT_FALSE(marker_has_token("// spacerun-ok:"));
    EXPECT_FALSE(marker_has_token("// spacerun-ok: \xC3\xA9"));
    EXPECT_FALSE(marker_has_token("// spacerun-okspacerun-ok: x"));
}

TEST(CheckSpaceRuns, ReportOverBothRoots) {
    TempDir t;
    // The fixture spans both roots. skip.txt is not a .rs file and bad.rs holds a byte that is not
    // UTF-8; neither appears in the report.
    t.write("crates/vek-daemon/src/d.rs", "f(\"d   d\");\n");
    t.write("crates/vek/src/b.rs", "\n\nf(\"b\xC2\xA0   \\\"b\\u{200b}\");\n");
    t.write("crates/vek/src/a.rs", "f(\"a   a\", \"a    a\");\n");
    t.write("crates/vek/src/skip.txt", "f(\"x   x\");\n");
    t.write("crates/vek/src/bad.rs", "f(\"x   x\"); \xFF\n");
    testing::HandlerRun r = testing::run_handler(check_space_runs, {}, t.path());
    // Any run makes the check exit 1 and write only to stderr.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    const std::string paragraphs =
        "  A run like this is usually a Rust line-continuation backslash that was eaten: the literal still "
        "compiles "
        "and still passes, and only the RENDERED text is wrong.\n"
        "  If the run is deliberate (a padded column, an aligned table), write `spacerun-ok: <token> "
        "\xE2\x80\x94 "
        "<reason>` in a comment on the literal's opening line, or on the comment line directly above it when "
        "the "
        "literal is continued and its opening line must end in the backslash. The TOKEN is required: it is "
        "what "
        "lets one decision with many sites be grouped and re-audited later, so a bare marker exempts "
        "nothing.\n";
    // Pins the byte length of the explanation so that a stray space run in it would be caught.
    EXPECT_EQ(paragraphs.size(), 162u + 404u);
    // The root joined with the scan root as written (slashes kept on Windows) and the walked names.
    const std::string vek = join(t.path(), "crates/vek/src"),
                      daemon = join(t.path(), "crates/vek-daemon/src");
    // The vek root is listed before the daemon root regardless of write order, files by name
    // within each. Non-ASCII characters and quotes are escaped in the rendered line.
    EXPECT_EQ(r.err,
              "quarn check: FAILED \xE2\x80\x94 4 interior space run(s) in operator-facing text\n  " +
                  join(vek, "a.rs") + ":1  run of 3 spaces\n    rendered: \"a   a\"\n  " + join(vek, "a.rs") +
                  ":1  run of 4 spaces\n    rendered: \"a    a\"\n  " + join(vek, "b.rs") +
                  ":3  run of 3 spaces\n    rendered: \"b\\u{a0}   \\\"b\\u{200b}\"\n  " +
                  join(daemon, "d.rs") + ":1  run of 3 spaces\n    rendered: \"d   d\"\n" + paragraphs);

    TempDir clean;
    clean.write("crates/vek/src/main.rs", "f(\"fine\");\n");
    TestCtx q({}, clean.path());
    // A tree without runs must leave stderr empty.
    check_space_runs(q);
    EXPECT_EQ(q.err.str(), "");
}

}  // namespace
}  // namespace quarn

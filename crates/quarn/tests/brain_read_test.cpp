/*
 * Tests the brain-read audit of a Rust work tree by writing a fixture tree into a temporary folder
 * and running the brain-read-check subcommand through the CLI. Tree holds the fixture as a
 * path-to-text map, so each case edits text in memory before write puts it on disk. The expected
 * stderr is built from ok_line, kHeader and per-case findings, whose line numbers are looked up in
 * the edited text. A randomized test compares the streamed per-file rules with a reference built
 * from lex_rust and function_bodies, and a last test covers contains_tokens.
 */
#include "quarn/src/brain_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "base/io.hpp"
#include "base/path.hpp"
#include "brain_read_fixture.hpp"
#include "quarn/src/cli.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// A temporary root plus the files to put under it; files starts as the conforming tree, so each
// case changes only what it tests, and nothing reaches disk until write.
struct Tree {
    TempDir tmp;
    // Keyed by path relative to the root with forward slashes; a std::map, so each path appears
    // once and size() counts distinct files.
    std::map<std::string, std::string> files;
    // The tree lives in a root subfolder; when files is empty, write creates nothing there, so a
    // test wanting an empty root must create it itself.
    std::string root() const { return tmp / "root"; }

    Tree() : files(testing::conforming_brain_read_tree()) {}
    // Must run after every edit, since later changes to files are not written.
    void write() const {
        for (const auto& [rel, text] : files) tmp.write("root/" + rel, text);
    }
    // operator[] inserts an empty text if the path were absent, unlike edit, which uses at().
    std::string& dispatch() { return files["crates/vek-daemon/src/dispatch.rs"]; }
    // Replaces the first `from` in a file.
    void edit(const std::string& rel, std::string_view from, std::string_view to) {
        // at() throws std::out_of_range when rel is not in the tree.
        std::string& text = files.at(rel);
        size_t at = text.find(from);
        // ASSERT in a void helper returns only from edit, so the case goes on with the text
        // unchanged but the test already failed.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
};

// The 1-based line of the first `needle` in a fixture file.
unsigned line_of(const std::string& text, std::string_view needle) {
    size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return 1 +
           static_cast<unsigned>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n'));
}

// The audit's success line on stderr; only the count of walked Rust files varies.
std::string ok_line(size_t files) {
    return "BRAIN_READ_AUDIT_OK: " + std::to_string(files) +
           " crate Rust files; nine feeds + attach explicit None; four reply controls; zero retired reader "
           "symbols";
}

// Prefix of stderr on every failure, both for findings and for errors that end the audit.
const std::string kHeader = "quarn check: FAILED -- Brain read policy\n";

// A walked file's path relative to the root, in the platform's form (a group's path is printed as
// written instead).
std::string native(std::string rel) {
    // On Windows the audit reports walked paths with backslashes, so crates/x/src/lib.rs is
    // expected as crates\x\src\lib.rs.
    if (kNativePathStyle == PathStyle::Windows) std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
}

TEST(BrainRead, OkLineIsTheExactText) {
    // Pins the length of the success text, so any change to its wording fails here too.
    EXPECT_EQ(ok_line(0).size(), 124u);
}

TEST(BrainRead, ConformingTreePasses) {
    // Words after the subcommand are ignored: both argument lists must give the same pass.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"brain-read-check"}, {"brain-read-check", "extra", "words"}}) {
        Tree t;
        t.write();
        auto r = testing::run_cli(args, {}, t.root());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
        // The conforming fixture walks as four Rust files.
        EXPECT_EQ(r.err, ok_line(4) + "\n");
    }
}

TEST(BrainRead, IsTheLastCheckStep) {
    Tree t;
    t.write();
    testing::TestCtx ctx({}, t.root());
    // Runs the step at index 9 directly rather than through the CLI; the ASSERT keeps an empty run
    // from being called.
    ASSERT_TRUE(kCheckSteps[9].run);
    kCheckSteps[9].run(ctx);
    EXPECT_EQ(ctx.err.str(), ok_line(4) + "\n");
}

TEST(BrainRead, Findings) {
    // A path outside the daemon folder, to show the per-file rules apply in any crate file;
    // walked_lib is its reported form.
    const std::string lib = "crates/x/src/lib.rs";
    const std::string walked_lib = native(lib);
    const std::string dispatch = "crates/vek-daemon/src/dispatch.rs";
    const std::string brain = "crates/vek-daemon/src/brain.rs";
    struct Case {
        const char* name;
        std::function<void(Tree&)> change;
        // The findings after "BRAIN_READ_AUDIT_FAIL:"; empty: the audit passes. "{L:file:needle}" stands
        // for the line of `needle` in that fixture file.
        std::vector<std::string> findings;
    };
    // Looks the line up in the case's edited tree, so text inserted before the needle shifts the
    // expected number.
    auto line = [](const Tree& t, const std::string& rel, std::string_view needle) {
        return std::to_string(line_of(t.files.at(rel), needle));
    };
    const Case cases[] = {
        {"retired reader after a dot, a colon and fn",
         [&](Tree& t) {
             t.files[lib] = "fn a() {\n    x.read_event();\n    y::read_event(1);\n}\nfn read_event() {}\n";
         },
         {walked_lib + ":2: retired read_event symbol", walked_lib + ":3: retired read_event symbol",
          walked_lib + ":5: retired read_event symbol"}},
        {"no retired reader in comments, strings or longer words",
         [&](Tree& t) {
             // A call with no dot, colon or fn before it, uses inside comments and string
             // literals, and the longer name read_event_until are all passed over, so the audit
             // passes.
             t.files[lib] =
                 "read_event();\n// x.read_event()\n/* fn read_event */\nfn a() { let s = \".read_event\"; "
                 "x.read_event_until(d); r#\"::read_event\"#; }\n";
         },
         {}},
        {"feed deadline without its type",
         [&](Tree& t) {
             // Dropping the Option<Instant> annotation removes the control from serve_notif_feed;
             // the finding sits at its fn line.
             t.edit(
                 dispatch,
                 "fn serve_notif_feed(&self, brain: &Brain) {\n        let deadline: Option<Instant> = None;",
                 "fn serve_notif_feed(&self, brain: &Brain) {\n        let deadline = None;");
         },
         {"{" + dispatch +
          ":serve_notif_feed: explicit stream/reply deadline control missing:fn serve_notif_feed}"}},
        {"feed deadline with the type spelled differently",
         [&](Tree& t) { t.edit(dispatch, "Option<Instant>", "Option<std::time::Instant>"); },
         {"{" + dispatch +
          ":serve_registry_feed: explicit stream/reply deadline control missing:fn serve_registry_feed}"}},
        {"feed without the read",
         [&](Tree& t) {
             t.files["crates/vek-daemon/src/attach.rs"] =
                 "impl Attach {\n    fn serve_attach(&self) {\n        let deadline: Option<Instant> = "
                 "None;\n"
                 "        loop { self.read_event_until(None); }\n    }\n}\n";
         },
         {"crates/vek-daemon/src/attach.rs:2: serve_attach: explicit stream/reply deadline control missing"}},
        {"control with the wrong receiver",
         [&](Tree& t) { t.edit(dispatch, "= brain.call_deadline", "= self.call_deadline"); },
         {"{" + dispatch +
          ":peek_first_line: explicit stream/reply deadline control missing:fn peek_first_line}"}},
        {"control without the read",
         [&](Tree& t) {
             // The read now takes a name other than the deadline computed just above, which breaks
             // the control.
             t.edit(brain,
                    "fn net_streams(&mut self) -> Reply {\n        let deadline = self.call_deadline();\n"
                    "        loop {\n            return self.read_event_until(deadline);",
                    "fn net_streams(&mut self) -> Reply {\n        let deadline = self.call_deadline();\n"
                    "        loop {\n            return self.read_event_until(other);");
         },
         {"{" + brain + ":net_streams: explicit stream/reply deadline control missing:fn net_streams}"}},
        {"a control defined twice",
         [&](Tree& t) {
             t.dispatch() += "impl Other {\n" + testing::brain_control("peek_first_line", "brain") + "}\n";
         },
         {dispatch + ":1: expected exactly one peek_first_line, found 2"}},
        {"a renamed feed",
         [&](Tree& t) { t.edit(dispatch, "fn serve_wan_feed(", "fn serve_wide_feed("); },
         {dispatch + ":1: expected exactly one serve_wan_feed, found 0"}},
        {"a feed with an array parameter has no body",
         [&](Tree& t) { t.edit(dispatch, "fn serve_seal_feed(&self,", "fn serve_seal_feed(key: [u8; 4],"); },
         {dispatch + ":1: expected exactly one serve_seal_feed, found 0"}},
        {"call_deadline in a closure inside a feed, in any file",
         [&](Tree& t) {
             t.files[lib] =
                 "fn serve_x_feed() {\n    let f = || {\n        brain.call_deadline()\n    };\n}\n"
                 "fn serve_feed() { call_deadline }\nfn serve_x() { call_deadline }\n";
         },
         {walked_lib + ":3: serve_x_feed: stream lifetime must not use call_deadline",
          walked_lib + ":6: serve_feed: stream lifetime must not use call_deadline"}},
        {"a feed nested in a feed is reported for both",
         [&](Tree& t) {
             // The token lies in both bodies, so it is reported once for each enclosing feed name.
             t.files[lib] = "fn serve_a_feed() {\n    fn serve_b_feed() {\n        call_deadline\n    }\n}\n";
         },
         {walked_lib + ":3: serve_a_feed: stream lifetime must not use call_deadline",
          walked_lib + ":3: serve_b_feed: stream lifetime must not use call_deadline"}},
        {"a feed nested in a feed of its own name is reported once",
         [&](Tree& t) {
             // Same token and same name make one report, matching the reported set in the
             // reference below.
             t.files[lib] = "fn serve_a_feed() {\n    fn serve_a_feed() {\n        call_deadline\n    }\n}\n";
         },
         {walked_lib + ":3: serve_a_feed: stream lifetime must not use call_deadline"}},
        {"files in path order, retired before lifetime, then the groups",
         [&](Tree& t) {
             const char* retired = "fn f() { x.read_event() }\n";
             t.files["crates/a.b/y.rs"] = retired;
             t.files["crates/a-b/x.rs"] = retired;
             t.files["crates/a/x.rs"] = "fn serve_q_feed() {\n    call_deadline\n}\n\nx.read_event();\n";
             t.files["crates/a/b/z.rs"] = retired;
             t.edit(dispatch, "fn serve_wan_feed(", "fn serve_wide_feed(");
         },
         {native("crates/a/b/z.rs:1: retired read_event symbol"),
          native("crates/a/x.rs:5: retired read_event symbol"),
          native("crates/a/x.rs:2: serve_q_feed: stream lifetime must not use call_deadline"),
          native("crates/a-b/x.rs:1: retired read_event symbol"),
          native("crates/a.b/y.rs:1: retired read_event symbol"),
          dispatch + ":1: expected exactly one serve_wan_feed, found 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        c.change(t);
        t.write();
        auto r = testing::run_cli({"brain-read-check"}, {}, t.root());
        EXPECT_EQ(r.out, "");
        if (c.findings.empty()) {
            EXPECT_EQ(r.code, 0);
            // A passing case counts every file in the tree, so files a case adds raise the number.
            EXPECT_EQ(r.err, ok_line(t.files.size()) + "\n");
            continue;
        }
        // Exit code 1 and an empty stdout are expected alongside this text.
        std::string want = kHeader + "BRAIN_READ_AUDIT_FAIL:";
        for (const std::string& f : c.findings) {
            want += "\n";
            if (!f.starts_with("{")) {
                want += f;
                continue;
            }
            // "{file:message:needle}"
            std::string body = f.substr(1, f.size() - 2);
            size_t a = body.find(':'), b = body.rfind(':');
            std::string rel = body.substr(0, a);
            want += rel + ":" + line(t, rel, body.substr(b + 1)) + ": " + body.substr(a + 1, b - a - 1);
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, want + "\n");
    }
}

TEST(BrainRead, ErrorsEndTheAuditWithoutFindings) {
    struct Case {
        const char* name;
        std::function<void(Tree&)> change;
        std::string error;  // "{root}" stands for the work-tree root
    };
    // Sorts first, so its finding would be reported if the audit went on.
    const std::string finding_first = "crates/a/a.rs";
    const Case cases[] = {
        {"unclosed string", [](Tree& t) { t.files["crates/x/src/lib.rs"] = "fn a() {}\n\nlet s = \"open\n"; },
         "line 3: unclosed string"},
        {"unclosed comment", [](Tree& t) { t.files["crates/x/src/lib.rs"] = "\n/* /* */\n"; },
         "line 2: unclosed comment"},
        {"unclosed raw string", [](Tree& t) { t.files["crates/x/src/lib.rs"] = "r#\"open\"\n"; },
         "line 1: unclosed raw string"},
        {"unclosed function body", [](Tree& t) { t.files["crates/x/src/lib.rs"] = "\n\n\nfn a() {\n"; },
         "line 4: unclosed function body"},
        {"a file that is not UTF-8", [](Tree& t) { t.files["crates/x/src/lib.rs"] = "fn a() {}\n\xFF\n"; },
         "{root}" + native("/crates/x/src/lib.rs") + ": stream did not contain valid UTF-8"},
        {"a missing group file", [](Tree& t) { t.files.erase("crates/vek-daemon/src/attach.rs"); },
         "crates/vek-daemon/src/attach.rs: " +
             testing::os_text("No such file or directory (os error 2)", testing::kWinFileNotFound)},
        {"no crates folder", [](Tree& t) { t.files.clear(); },
         "{root}" + native("/crates") + ": " +
             testing::os_text("No such file or directory (os error 2)", testing::kWinPathNotFound)},
        {"no Rust sources",
         [](Tree& t) {
             t.files.clear();
             t.files["crates/x/README.md"] = "fn";
         },
         "BRAIN_READ_AUDIT: no Rust sources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        c.change(t);
        // Cleared trees hold at most one file and stay as they are; every other tree gets a file
        // whose retired use would be reported first, so its absence shows the error stopped the
        // audit.
        if (t.files.size() >= 3) t.files[finding_first] = "x.read_event();\n";
        t.write();
        // With no files, write makes no folders, so the root is created by hand and the crates
        // folder is what is missing.
        if (t.files.empty()) {
            ASSERT_TRUE(create_dir_all(t.root()));
        }
        std::string error = c.error;
        // "{root}" is six characters; what follows it is appended to the temporary root path.
        if (error.starts_with("{root}")) error = t.root() + error.substr(6);
        auto r = testing::run_cli({"brain-read-check"}, {}, t.root());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // An error prints the header and the error text alone, with no BRAIN_READ_AUDIT_FAIL
        // section.
        EXPECT_EQ(r.err, kHeader + error + "\n");
    }
}

// The per-file rules run while the tokens stream by; what they find must be what the body finder's
// bodies give (a token once per body name), over random runs of the tokens that open, close and name
// bodies: nested and unclosed bodies, signatures holding another `fn`, stray braces, declarations
// ending in ";".
TEST(BrainRead, StreamedRulesAgreeWithTheBodyFinder) {
    // The reference: lex and body-finder errors are returned as they are, and each call_deadline
    // token in a feed body is reported once per (token address, feed name) pair, so nested feeds
    // of different names each report it and same-named nesting reports it once.
    auto from_bodies = [](std::string_view text) -> Findings {
        auto tokens = lex_rust(text);
        if (!tokens) return Err{tokens.error()};
        auto bodies = function_bodies(*tokens);
        if (!bodies) return Err{bodies.error()};
        std::vector<Finding> found;
        std::set<std::pair<const LexToken*, std::string_view>> reported;
        for (const FnBody& b : *bodies) {
            if (!(b.name.starts_with("serve_") && b.name.ends_with("_feed")) && b.name != "serve_attach")
                continue;
            for (const LexToken& t : b.tokens)
                if (t.text == "call_deadline" && reported.insert({&t, b.name}).second)
                    found.push_back(
                        {t.line, std::string(b.name) + ": stream lifetime must not use call_deadline"});
        }
        return found;
    };
    // A read_event token counts when the token before it is '.', ':' or fn; the loop starts at 1
    // because the first token has no predecessor.
    auto retired = [](std::string_view text) {
        auto tokens = lex_rust(text);
        std::vector<Finding> found;
        for (size_t i = 1; i < tokens->size(); ++i) {
            std::string_view prev = (*tokens)[i - 1].text;
            if ((*tokens)[i].text == "read_event" && (prev == "." || prev == ":" || prev == "fn"))
                found.push_back({(*tokens)[i].line, "retired read_event symbol"});
        }
        return found;
    };
    const char* const words[] = {"fn serve_a_feed (", "fn serve_attach <", "fn x (", "fn", "serve_b_feed",
                                 "(", "{", "{", "}", "}", ";", "call_deadline", "call_deadline", "read_event",
                                 ".", "\n",
                                 // Tokens that only look like the ones the rules watch for.
                                 "<", "fnord", "read", "call"};
    // Tokens the rules pass over, which may come between those they watch.
    const char* const passed_over[] = {"x", "a.b", "::", "0u8", "'a", "\"s\"", "// c\n", ":"};
    // A fixed seed makes every run produce the same texts, so a failing text shown by SCOPED_TRACE
    // can be reproduced.
    std::mt19937 rng(11);
    size_t errors = 0, findings = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Up to 59 pieces joined by spaces; three in four come from words, the rest from
        // passed_over.
        for (size_t n = rng() % 60; n > 0; --n) {
            text += rng() % 4 ? words[rng() % std::size(words)] : passed_over[rng() % std::size(passed_over)];
            text += ' ';
        }
        SCOPED_TRACE(text);
        Findings want = from_bodies(text);
        Findings got = stream_lifetime_violations(text);
        // Both sides must fail or succeed together, and on failure with the same error.
        ASSERT_EQ(got.ok(), want.ok());
        if (!want) {
            ++errors;
            ASSERT_EQ(got.error(), want.error());
        } else {
            findings += want->size();
            ASSERT_EQ(*got, *want);
        }
        ASSERT_EQ(*retired_reader_uses(text), retired(text));
    }
    // The runs reach both outcomes often.
    EXPECT_GT(errors, 2000u) << errors;
    EXPECT_GT(findings, 2000u) << findings;
}

TEST(ContainsTokens, WindowsOfConsecutiveTokens) {
    std::string text = "let deadline = None ; loop";
    auto tokens = lex_rust(text);
    ASSERT_TRUE(tokens);
    using Seq = std::vector<std::string_view>;
    // Only consecutive tokens match: let then = fails because deadline sits between them, loop
    // then { fails because nothing follows loop, and an empty sequence matches.
    EXPECT_TRUE(contains_tokens(*tokens, Seq{"=", "None"}));
    EXPECT_TRUE(contains_tokens(*tokens, Seq{}));
    EXPECT_FALSE(contains_tokens(*tokens, Seq{"let", "="}));
    EXPECT_FALSE(contains_tokens(*tokens, Seq{"loop", "{"}));
    EXPECT_TRUE(contains_tokens(*tokens, Seq{"let", "deadline", "=", "None", ";", "loop"}));
}

}  // namespace
}  // namespace quarn

// The audit reads each source a chunk at a time: its verdict must not depend on where the chunks cut the
// files, nor on whether the rules met the tokens streaming or as a whole list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "brain_read_fixture.hpp"
#include "quarn/src/brain_read.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// Pieces of the generated sources: what the rules look for, and every kind of token a chunk's end may
// cut (strings, raw strings with hashes, nested and doc comments, character literals and lifetimes,
// byte strings, numbers, words, multi-byte characters, CRLF line ends).
const std::string_view kPieces[] = {
    "fn serve_a_feed() {\n    call_deadline\n}\n",
    "fn serve_attach(x: u8) { let f = || { brain.call_deadline() }; }\n",
    "fn serve_b_feed<T>() { fn serve_b_feed() { call_deadline } }\n",
    "fn peek_first_line(&mut self) {\n    let deadline = brain.call_deadline();\n    loop {\n"
    "        return self.read_event_until(deadline);\n    }\n}\n",
    "x.read_event();\n",
    "y::read_event(1);\n",
    "fn read_event() {}\n",
    "read_event_until(deadline)",
    "fn unrelated(a: [u8; 4]) -> u8 { 1 }\n",
    "fn declared();\n",
    "{ }",
    "\"call_deadline \\\" x.read_event\"",
    "r#\"a \" fn serve_c_feed() {\"#",
    "r##\"x\"# \"#y\"##",
    "br#\"bytes\"#",
    "b\"read_event\"",
    "b'x'",
    "/* a /* call_deadline */ c */",
    "/// doc: x.read_event()\n",
    "//! inner\r\n",
    "/** fn serve_d_feed() { */",
    "'a'",
    "'\\u{1F600}'",
    "'\\''",
    "'static",
    "<'a>",
    "0x1F_u8",
    "1_000u64",
    "3.14e-2",
    "caf\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\r\n",
    "\n        ",
    " ",
};

// What a generated source may end with besides its pieces: nothing mostly, or an error.
const std::string_view kEnds[] = {"", "", "", "", "", "", "\"open", "/* open", "fn serve_e_feed() {", "\xFF"};

std::string generated_source(std::mt19937& rng) {
    std::string text;
    for (size_t n = rng() % 30; n > 0; --n) text += kPieces[rng() % std::size(kPieces)];
    return text;
}

TEST(BrainReadChunks, AnyChunkSizeGivesTheWholeFilesVerdict) {
    std::mt19937 rng(5);
    const size_t chunks[] = {1, 2, 3, 7, 64, kBrainReadChunk};
    size_t passes = 0, findings = 0, errors = 0;
    for (int round = 0; round < 40; ++round) {
        std::map<std::string, std::string> files = testing::conforming_brain_read_tree();
        for (size_t f = rng() % 4; f > 0; --f)
            files["crates/gen/src/f" + std::to_string(f) + ".rs"] = generated_source(rng);
        // A policy file with pieces added at a line's start, so its controls may change.
        if (rng() % 3 == 0) {
            std::string& dispatch = files["crates/vek-daemon/src/dispatch.rs"];
            size_t at = dispatch.find('\n', rng() % dispatch.size());
            dispatch.insert(at == std::string::npos ? dispatch.size() : at + 1, generated_source(rng));
        }
        if (rng() % 3 == 0)
            files["crates/gen/src/last.rs"] =
                generated_source(rng) + std::string(kEnds[rng() % std::size(kEnds)]);
        TempDir t;
        size_t largest = 0;
        for (const auto& [rel, text] : files) {
            t.write("root/" + rel, text);
            largest = std::max(largest, text.size());
        }
        SCOPED_TRACE(round);
        // Each file in one chunk: the lexer and the rules see it whole.
        const auto want = brain_read_audit(t / "root", largest + 1);
        for (size_t chunk : chunks) {
            SCOPED_TRACE(chunk);
            const auto got = brain_read_audit(t / "root", chunk);
            ASSERT_EQ(got.ok(), want.ok());
            ASSERT_EQ(got.ok() ? *got : got.error(), want.ok() ? *want : want.error());
        }
        if (want) {
            ++passes;
        } else if (want.error().starts_with("BRAIN_READ_AUDIT_FAIL:")) {
            ++findings;
        } else {
            ++errors;
        }
    }
    // The trees reach every outcome.
    EXPECT_GT(passes, 0u);
    EXPECT_GT(findings, 5u);
    EXPECT_GT(errors, 2u);
}

// The controls judged while the tokens stream by agree with the body finder's bodies over the whole
// token list.
TEST(BrainReadChunks, StreamedControlsAgreeWithTheTokenList) {
    constexpr std::string_view feeds[] = {"serve_a_feed", "serve_b_feed"};
    constexpr DeadlineControl controls[] = {{"peek_first_line", "brain"}};
    const std::string_view pieces[] = {
        "fn serve_a_feed() {",
        "fn serve_a_feed() { let deadline: Option<Instant> = None; loop { read_event_until(deadline) } }",
        "fn serve_b_feed(",
        "fn peek_first_line(",
        "fn x(",
        "{",
        "}",
        ";",
        "let deadline: Option<Instant> = None; loop {",
        "let deadline = brain.call_deadline(); loop {",
        "read_event_until(deadline)",
        "let",
        "deadline",
        "\n",
    };
    std::mt19937 rng(9);
    size_t errors = 0, findings = 0, clean = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (size_t n = rng() % 24; n > 0; --n) {
            text += pieces[rng() % std::size(pieces)];
            text += ' ';
        }
        SCOPED_TRACE(text);
        auto tokens = lex_rust(text);
        ASSERT_TRUE(tokens);
        const Findings want = deadline_controls(*tokens, feeds, controls);
        const Findings got = deadline_controls(text, feeds, controls);
        ASSERT_EQ(got.ok(), want.ok());
        if (!want) {
            ++errors;
            ASSERT_EQ(got.error(), want.error());
            continue;
        }
        ASSERT_EQ(*got, *want);
        // Three names: each found wanting is a finding; fewer than three, some body was judged sound.
        (want->size() < 3 ? clean : findings) += 1;
    }
    EXPECT_GT(errors, 500u);
    EXPECT_GT(findings, 500u);
    EXPECT_GT(clean, 50u);
}

}  // namespace
}  // namespace quarn

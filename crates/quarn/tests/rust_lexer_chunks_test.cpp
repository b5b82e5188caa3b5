// The lexer over text that comes in windows must give what it gives over the whole text, wherever the
// windows cut it: inside strings, raw strings and their hashes, nested and doc comments, character
// literals and lifetimes, words, numbers, multi-byte characters and line ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "quarn/src/rust_lexer.hpp"

namespace quarn {
namespace {

// "text@line" for each token, space-separated, then the error if any.
std::string whole(std::string_view text) {
    RustLexer lexer(text);
    std::string out;
    LexToken t;
    while (lexer.next(t)) out += std::string(t.text) + "@" + std::to_string(t.line) + " ";
    if (lexer.error()) out += "error: " + *lexer.error();
    return out;
}

// The same, with `chunk` new bytes in each window after those the lexer left unread.
std::string windowed(std::string_view text, size_t chunk) {
    RustLexer lexer;
    std::string out;
    size_t start = 0, end = 0;
    do {
        end = std::min(text.size(), end + chunk);
        lexer.feed(text.substr(start, end - start), end == text.size() ? Window::Last : Window::More);
        LexToken t;
        while (lexer.next(t)) out += std::string(t.text) + "@" + std::to_string(t.line) + " ";
        start = end - lexer.unread();
    } while (end < text.size() && !lexer.error());
    if (lexer.error()) out += "error: " + *lexer.error();
    return out;
}

constexpr size_t kChunks[] = {1, 2, 3, 7, 64};

// Pieces of source, each a construct that a window's end may cut.
const std::string_view kPieces[] = {
    "\"a \\\" b\"",
    "\"two\nlines\\\n\"",
    "\"\\\\\"",
    "r\"raw\"",
    "r#\"a \" b\"#",
    "r##\"x\"# \"#y\"##",
    "br#\"bytes\"#",
    "cr\"c\"",
    "r#ident",
    "r##x",
    "b\"bytes\"",
    "b'x'",
    "/* a /* b */ c */",
    "/**/",
    "/*/ x */",
    "/// outer doc\n",
    "//! inner doc\n",
    "/** doc */",
    "// line\r\n",
    "'a'",
    "'\\n'",
    "'\\x7f'",
    "'\\u{1F600}'",
    "'static",
    "'a ",
    "'\xC3\xA9'",
    "'\\u{",
    "'}'",
    "0x1F_u8",
    "1_000u64",
    "3.14e-2",
    "serve_a_feed",
    "_x9",
    "fn",
    "caf\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\r\n",
    "\n        ",
    "::",
    "{",
    "}",
    "(",
    ";",
    "#",
    "\xFF",
    "\xE2\x82",
};

// What the text may end with: nothing, or a construct left open.
const std::string_view kEnds[] = {"", "", "\"open", "/* open /* */", "r#\"open\"", "'", "r#", "b", "/"};

TEST(RustLexerWindows, AnyCutGivesTheWholeTextsTokens) {
    std::mt19937 rng(7);
    const std::string_view gaps[] = {"", " ", "\n", "\t"};
    for (int round = 0; round < 600; ++round) {
        std::string text;
        for (size_t n = rng() % 40; n > 0; --n) {
            text += kPieces[rng() % std::size(kPieces)];
            text += gaps[rng() % std::size(gaps)];
        }
        text += kEnds[rng() % std::size(kEnds)];
        SCOPED_TRACE(text);
        const std::string want = whole(text);
        for (size_t chunk : kChunks) {
            SCOPED_TRACE(chunk);
            ASSERT_EQ(windowed(text, chunk), want);
        }
    }
}

// Constructs longer than any window: what is read on across windows and what waits for its end.
TEST(RustLexerWindows, ConstructsLongerThanAWindow) {
    const std::string long_word(300, 'w');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a word", "a " + long_word + " b"},
        {"a raw identifier", "r#" + long_word + " b"},
        {"a string", "a \"" + std::string(300, 'x') + "\\\"\" b"},
        {"a raw string with many hashes",
         "r" + std::string(40, '#') + "\"x\"" + std::string(39, '#') + "\"" + std::string(40, '#') + " b"},
        {"a comment nested deep", std::string(100, '/') + "*" + std::string(50, '*') + "/ b"},
        {"a character escape whose brace is far", "'\\u{" + long_word + "}' b"},
        {"a character escape whose brace is far, not a literal", "'\\u{" + long_word + "} b"},
        {"a character escape that never closes", "'\\u{" + long_word},
        {"lines in a raw string", "r\"" + std::string(100, '\n') + "\" b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = whole(c.text);
        for (size_t chunk : kChunks) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(windowed(c.text, chunk), want);
        }
    }
}

// Line feeds inside comments and strings are counted many bytes at a time: the token after one must
// still get its line wherever the feeds sit, next to bytes that differ from a line feed by one bit or
// by the high bit alone, and however many bytes the construct holds after its last feed.
TEST(RustLexerLines, FeedsInsideCommentsAndStringsAtEveryOffset) {
    const std::string_view fillers[] = {"x", "\x0B", "\x8A", "\x0E", "\x0A\x0A"};
    const struct {
        std::string_view open, close;
    } constructs[] = {{"/*", "*/"}, {"r#\"", "\"#"}, {"\"", "\""}};
    for (const auto& c : constructs) {
        for (std::string_view filler : fillers) {
            for (size_t before = 0; before < 20; ++before) {
                std::string inside;
                for (size_t i = 0; i < before; ++i) inside += filler;
                inside += '\n';
                for (size_t i = 0; i < 19 - before; ++i)
                    inside += i % 3 == 0 ? std::string_view("\n") : filler;
                const auto feeds = static_cast<unsigned>(std::count(inside.begin(), inside.end(), '\n'));
                const std::string text = "a " + std::string(c.open) + inside + std::string(c.close) + " b";
                SCOPED_TRACE(text);
                auto tokens = lex_rust(text);
                ASSERT_TRUE(tokens);
                ASSERT_FALSE(tokens->empty());
                EXPECT_EQ(tokens->back().text, "b");
                EXPECT_EQ(tokens->back().line, 1 + feeds);
            }
        }
    }
}

// The check of text in pieces agrees with the check of the whole, a character cut anywhere.
TEST(Utf8Stream, AnyCutGivesTheWholeTextsVerdict) {
    std::mt19937 rng(3);
    const std::string_view pieces[] = {"a",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "\xED\x9F\xBF",
                                       "\xED\xA0\x80",
                                       "\xC0\xAF",
                                       "\xE0\x9F\x80",
                                       "\xF4\x90\x80\x80",
                                       "\x80",
                                       "\xFF",
                                       "\xE2\x82"};
    size_t valid = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t n = rng() % 8; n > 0; --n) {
            // Mostly valid: a bad piece a text at most, so both verdicts are common.
            size_t k = rng() % std::size(pieces);
            if (k >= 6 && rng() % 4 != 0) k = 0;
            text += pieces[k];
        }
        SCOPED_TRACE(text);
        const bool want = is_utf8(text);
        valid += want;
        for (size_t chunk : kChunks) {
            Utf8Stream check;
            for (size_t at = 0; at < text.size(); at += chunk)
                check.take(std::string_view(text).substr(at, chunk));
            ASSERT_EQ(check.valid(), want) << chunk;
        }
    }
    EXPECT_GT(valid, 500u);
    EXPECT_LT(valid, 2500u);
}

}  // namespace
}  // namespace quarn

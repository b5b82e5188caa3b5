// The lexer over text that comes in windows must give what it gives over the whole text, wherever the
// windows cut it: inside strings, raw strings and their hashes, nested and doc comments, character
// literals and lifetimes, words, numbers, multi-byte characters and line ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "quarn/src/rust_lexer.hpp"

namespace quarn {
namespace {

// "text@line" for each token, space-separated, then the error if any. A pass over the whole text
// (each) reads it 64 bytes at a time where it can, by bit arithmetic; next, below, reads a byte at a
// time by the rules, and the two must agree.
std::string whole(std::string_view text) {
    RustLexer lexer(text);
    std::string out;
    lexer.each(
        [&out](const LexToken& t) { out += std::string(t.text) + "@" + std::to_string(t.line) + " "; });
    if (lexer.error()) out += "error: " + *lexer.error();
    return out;
}

// The same by next, with `chunk` new bytes in each window after those the lexer left unread.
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

// Each construct, and words and digits that run into one another, at every offset across two block
// edges must give the same tokens and lines by blocks as by the byte rules.
TEST(RustLexerBlocks, EveryOffsetAcrossBlockEdgesAgreesWithTheByteRules) {
    const std::string filler =
        "let x1 = a.b(c, 2);\n    if y { z += 10u64 } // note\n    'a: loop { q::r<'b>(\"s\", 'c') }\n";
    std::vector<std::string> pieces(std::begin(kPieces), std::end(kPieces));
    for (std::string_view extra :
         {"12abc", "0u64x",  "9_9",    "__",    "r#\"x\"#", "br\"x\"",   "cr#\"y\"#", "rr#",
          "r\"",   "b\"x\"", "x\"s\"", "abc#",  "ab\"c\"",  "\n\n\n",    "\x0B",      "\f\r",
          "// c",  "/",      "/*",     "'\\''", "'\n'",     "\"a\\\"b\""})
        pieces.emplace_back(extra);
    pieces.emplace_back(70, 'w');
    for (const std::string& piece : pieces) {
        for (size_t offset = 40; offset < 140; ++offset) {
            std::string text = filler + filler;
            text.resize(offset);
            text += piece;
            text += " z " + filler;
            SCOPED_TRACE(testing::Message() << offset << ": " << piece);
            ASSERT_EQ(whole(text), windowed(text, text.size()));
        }
    }
}

// Bytes of every value in texts just long enough for blocks, each in an allocation of its own size: a
// block reads no byte past the text's end, and agrees with the rules a byte at a time.
TEST(RustLexerBlocks, ArbitraryBytesAgreeAndStayInTheText) {
    std::mt19937 rng(64);
    const std::string alphabet = "/*\"'\\rbc#{}();:fn0u x_\n\t\x0B\x80\xC3\xA9\xFF";
    for (int round = 0; round < 3000; ++round) {
        const size_t len = 60 + rng() % 140;
        std::unique_ptr<char[]> buf(new char[len]);
        for (size_t i = 0; i < len; ++i)
            buf[i] = rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        const std::string_view text(buf.get(), len);
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        ASSERT_EQ(whole(text), windowed(text, len));
    }
}

// The block masks, sixteen bytes to a step, are those the byte classes give one byte at a time.
TEST(RustLexerBlocks, MasksAgreeWithTheByteClasses) {
    using namespace rust_lexer_detail;
    std::mt19937 rng(16);
    constexpr std::array<char, 4> set = {'(', ':', 'f', '\x80'};
    auto same = [&](const char* s) {
        const ByteMasks fast = byte_masks(s), slow = byte_masks_bytewise(s);
        EXPECT_EQ(fast.word, slow.word);
        EXPECT_EQ(fast.digit, slow.digit);
        EXPECT_EQ(fast.space, slow.space);
        EXPECT_EQ(fast.lf, slow.lf);
        EXPECT_EQ(fast.special, slow.special);
        EXPECT_EQ(fast.opens, slow.opens);
        EXPECT_EQ(fast.r, slow.r);
        EXPECT_EQ(bytes_of(s, set), bytes_of_bytewise(s, set));
    };
    char block[64];
    for (unsigned first = 0; first < 256; first += 64) {  // every byte value once
        for (unsigned k = 0; k < 64; ++k) block[k] = static_cast<char>(first + k);
        same(block);
    }
    for (int round = 0; round < 2000; ++round) {
        for (char& c : block) c = static_cast<char>(rng());
        same(block);
    }
}

// A sink that sees every token as each_sparse gives it: the tokens whose first byte it asks for while
// quiet, and all of them between braces; what it is told of a run of the others is kept as "~" and
// the first byte of the run's last token.
struct BraceSink {
    static constexpr std::array<char, 3> kFirstBytes = {'{', '}', 'q'};
    std::string log;
    int depth = 0;
    bool quiet() const { return depth == 0; }
    void take_plain(char last) {
        if (log.size() >= 3 && log[log.size() - 3] == '~') log.resize(log.size() - 3);
        log += {'~', last, ' '};
    }
    void take(const LexToken& t) {
        // A token it did not ask for may still come, when the lexer finds it by the rules: it counts
        // as a run of one.
        if (quiet() && std::find(kFirstBytes.begin(), kFirstBytes.end(), t.text[0]) == kFirstBytes.end()) {
            take_plain(t.text[0]);
            return;
        }
        log += std::string(t.text) + "@" + std::to_string(t.line) + " ";
        if (t.text == "{") ++depth;
        if (t.text == "}" && depth > 0) --depth;
    }
};

// The same sink fed with every token, `chunk` new bytes a window.
std::string sparse_log(std::string_view text, size_t chunk, bool sparse) {
    RustLexer lexer;
    BraceSink sink;
    size_t start = 0, end = 0;
    do {
        end = std::min(text.size(), end + chunk);
        lexer.feed(text.substr(start, end - start), end == text.size() ? Window::Last : Window::More);
        if (sparse)
            lexer.each_sparse(sink);
        else
            lexer.each([&sink](const LexToken& t) { sink.take(t); });
        start = end - lexer.unread();
    } while (end < text.size() && !lexer.error());
    if (lexer.error()) sink.log += "error: " + *lexer.error();
    return sink.log;
}

TEST(RustLexerSparse, SinkSeesWhatEveryTokenWouldTellIt) {
    std::mt19937 rng(5);
    const std::string_view words[] = {"{",    "}",   "q",         "qq",     "quiet",    "x",
                                      "f(a)", "'q'", "'q",        "\"q{\"", "// q {\n", "/* } */",
                                      "9q",   "q9",  "\xC3\xA9q", "r#q",    "\n",       "a.b::c"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (size_t n = rng() % 120; n > 0; --n) {
            text += words[rng() % std::size(words)];
            text += rng() % 3 ? " " : "";
        }
        SCOPED_TRACE(text);
        const std::string want = sparse_log(text, text.size() + 1, false);
        for (size_t chunk : {size_t{7}, size_t{64}, size_t{100}, text.size() + 1})
            ASSERT_EQ(sparse_log(text, chunk, true), want) << chunk;
    }
}

}  // namespace
}  // namespace quarn

/*
 * Tests of the Rust lexer, the character-literal reader, the function-body finder and the
 * source-file walk. lex_rust turns a whole text into tokens or one error, while RustLexer hands
 * out the same tokens one at a time or in batches and stops for good at the first error.
 * function_bodies takes lexed tokens and finds each function's body, and char_literal_end reads a
 * single character literal at a given place. The helpers lexed, bodies_of and collected render
 * each result as one string or list, so every table case can expect either tokens or an error.
 */
#include "quarn/src/rust_lexer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "base/io.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// "text@line" for each token, space-separated, or the error text.
std::string lexed(std::string_view text) {
    auto tokens = lex_rust(text);
    // On failure nothing but the error text is shown, so a case cannot expect tokens and an error
    // at once.
    if (!tokens) return "error: " + tokens.error();
    std::string out;
    for (const LexToken& t : *tokens) {
        if (!out.empty()) out += ' ';
        // The line is where the token stands, so tokens after multi-line comments or strings show
        // how many line feeds those constructs held.
        out += std::string(t.text) + "@" + std::to_string(t.line);
    }
    return out;
}

TEST(LexRust, TokensAndErrors) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string want;
    };
    // Comments, strings, raw strings and character literals yield no token at all, while a b or c
    // prefix before a string stays a token. A lifetime yields a quote and a word, and every digit
    // is its own token.
    const Case cases[] = {
        {"path", "x::y", "x@1 :@1 :@1 y@1"},
        {"digits are one token each", "12", "1@1 2@1"},
        {"a word stops at a non-ASCII letter", "caf\xC3\xA9", "caf@1 \xC3\xA9@1"},
        {"raw identifier", "r#type", "type@1"},
        {"a word starting with r", "return", "return@1"},
        {"r# without a word after it", "r#1", "r@1 #@1 1@1"},
        {"line comment", "a // b \"c\n d", "a@1 d@2"},
        {"line comment at the end", "a //", "a@1"},
        {"nested block comment", "a /* x /* y */ z */ b", "a@1 b@1"},
        {"nested comment left open", "a\n/* /* */\nb", "error: line 2: unclosed comment"},
        {"block comment open at the end", "/*", "error: line 1: unclosed comment"},
        {"token after a three-line comment", "/* 1\n2\n3 */ x", "x@3"},
        {"doc comments", "/// d\n//! e\n/** f */ x /*! g */", "x@3"},
        {"raw string with a quote inside", "a r#\"a \"q\" b\"# b", "a@1 b@1"},
        {"two hashes end only at two hashes", "r##\"x\"#y\"## z", "z@1"},
        {"raw string closing at the very end", "r#\"x\"#", ""},
        {"byte raw string", "br\"x\\\" y", "y@1"},
        {"C raw string", "cr#\"x\"# y", "y@1"},
        {"raw string without hashes", "r\"a\\\" b", "b@1"},
        {"raw string left open", "x\nr#\"a\"", "error: line 2: unclosed raw string"},
        {"br without a quote is a word", "brx", "brx@1"},
        {"r with hashes and no quote", "r## x", "r@1 #@1 #@1 x@1"},
        {"string with an escaped quote", "\"a\\\"b\" c", "c@1"},
        {"string left open", "a\n\"b\n\nc", "error: line 2: unclosed string"},
        {"a backslash at the very end", "\"a\\", "error: line 1: unclosed string"},
        {"an escaped backslash before the quote", "\"a\\\\\" x", "x@1"},
        {"token after a two-line string", "\"a\nb\" x", "x@2"},
        {"byte string", "b\"x\" y", "b@1 y@1"},
        {"C string", "c\"x\" y", "c@1 y@1"},
        {"byte char with an escaped quote", "b'\\'' y", "b@1 y@1"},
        {"char literals", "'{' '\\'' '\\u{1F600}' '\\x41' '\xC3\xA9' '\xF0\x9F\x98\x80' '\\n' x", "x@1"},
        {"a line feed as a character", "'\n' x\n'\\n' y", "x@2 y@3"},
        {"a quote as a character", "''' x", "x@1"},
        {"two quotes are no character", "'' x", "'@1 '@1 x@1"},
        {"lifetime in a reference", "&'a T", "&@1 '@1 a@1 T@1"},
        {"label", "'l: loop { break 'l; }", "'@1 l@1 :@1 loop@1 {@1 break@1 '@1 l@1 ;@1 }@1"},
        {"a quote as the last byte", "x '", "x@1 '@1"},
        {"unicode escape without a closing brace", "'\\u{41", "'@1 \\@1 u@1 {@1 4@1 1@1"},
        {"vertical tab is a token",
         "a\x0B"
         "b",
         "a@1 \x0B@1 b@1"},
        {"form feed and CR are space", "a\x0C\r\nb", "a@1 b@2"},
        {"indentation", "a\n                  b\n        \n\t        c\n         ", "a@1 b@2 c@4"},
        {"a stray continuation byte", "\x80x", "\x80@1 x@1"},
        {"a truncated character", "\xE2\x80", "\xE2@1 \x80@1"},
        {"an invalid lead byte", "\xFF", "\xFF@1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lexed(c.text), c.want);
    }
}

// Tokens are views into the caller's text, so the text must outlive them. In "fn x() {}" the token
// at index 1 is x, at byte offset 3.
TEST(LexRust, TokensBorrowTheText) {
    std::string text = "fn x() {}";
    auto tokens = lex_rust(text);
    ASSERT_TRUE(tokens);
    EXPECT_EQ((*tokens)[1].text.data(), text.data() + 3);
}

// A pass stops at the first error and stays stopped: a caller that streams the tokens must not take
// what follows the broken construct for more of the file.
TEST(RustLexer, StopsAtTheFirstError) {
    struct Case {
        std::string text;
        std::vector<std::string_view> before;
        std::optional<std::string> error;
    };
    // The text of "r#\"z\" w" has no "# after its quote, so the raw string never closes and no
    // token comes before the error.
    const Case cases[] = {
        {"a b", {"a", "b"}, std::nullopt},
        {"a\n\"open\nb", {"a"}, "line 2: unclosed string"},
        {"x /* y", {"x"}, "line 1: unclosed comment"},
        {"r#\"z\" w", {}, "line 1: unclosed raw string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RustLexer lexer(c.text);
        std::vector<std::string_view> got;
        // next fills t and returns false once the text ends or an error stops the pass.
        for (LexToken t; lexer.next(t);) got.push_back(t.text);
        EXPECT_EQ(got, c.before);
        EXPECT_EQ(lexer.error(), c.error);
        // One more call after the stop must neither yield a token nor change the error.
        LexToken after;
        EXPECT_FALSE(lexer.next(after));
        EXPECT_EQ(lexer.error(), c.error);
    }
}

// The lexer's place and line carry from one batch to the next: batches of any size yield the tokens and
// the error that single tokens do.
TEST(RustLexer, BatchesOfAnySizeAgree) {
    // The body holds a lifetime, a string spanning lines with an escaped quote, a nested comment
    // spanning lines, a raw string, an escape character and a non-ASCII letter, so a batch
    // boundary can fall inside or right after each of them.
    const std::string body =
        "fn f<'a>(x: &'a str) -> u8 {\n    // c\n    let s = \"a\\\"\nb\"; /* x /* y */\n */ r#\"q\"# + '\\n' + \xC3\xA9\n}\n";
    // One clean text and two that end in a construct left open, so the error and the line it names
    // must also agree across batch sizes.
    const std::string texts[] = {body + body + body, body + "\"open", body + "/* open"};
    auto lex_in_batches = [](std::string_view text, size_t size) {
        RustLexer lexer(text);
        std::vector<LexToken> batch(size), all;
        // next_batch fills at most batch.size() tokens and returns how many, with zero ending the
        // pass.
        while (size_t got = lexer.next_batch(batch))
            all.insert(all.end(), batch.begin(), batch.begin() + got);
        return std::pair(all, lexer.error());
    };
    for (const std::string& text : texts) {
        const auto one = lex_in_batches(text, 1);
        // A lower bound keeps the comparison from passing on an empty token list.
        EXPECT_GT(one.first.size(), 20U);
        for (size_t size : {2, 3, 7, 256}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(lex_in_batches(text, size), one);
        }
    }
}

TEST(CharLiteralEnd, FormsAndBounds) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<size_t> want;
    };
    // The result is the index just past the closing quote. For "'\\xZZ'", the quote, backslash, x,
    // two bytes taken unexamined and the closing quote make 6. A start that is not a whole
    // character, or a text that ends too soon, gives nullopt.
    const Case cases[] = {
        {"plain", "'a'", 3},
        {"lifetime", "'a ", std::nullopt},
        {"escape", "'\\n'", 4},
        {"hex escape, digits not examined", "'\\xZZ'", 6},
        {"unicode escape", "'\\u{1F600}'", 11},
        {"unicode escape without its brace", "'\\u{1F600", std::nullopt},
        {"u without a brace is a one-byte escape", "'\\u'", 4},
        {"four-byte character", "'\xF0\x9F\x98\x80'", 6},
        {"quote at the end", "'", std::nullopt},
        {"backslash at the end", "'\\", std::nullopt},
        {"hex escape cut short", "'\\x4", std::nullopt},
        {"not a character start", "'\x80'", std::nullopt},
        {"truncated character", "'\xE2\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(char_literal_end(c.text, 0), c.want);
    }
}

// "name@line[token token …]" for each body, or the error text.
std::string bodies_of(std::string_view text) {
    // The two prefixes tell a lex error from an error of the body finder.
    auto tokens = lex_rust(text);
    if (!tokens) return "lex error: " + tokens.error();
    auto bodies = function_bodies(*tokens);
    if (!bodies) return "error: " + bodies.error();
    std::string out;
    for (const FnBody& b : *bodies) {
        if (!out.empty()) out += ' ';
        out += std::string(b.name) + "@" + std::to_string(b.line) + "[";
        // Only the tokens between the body's braces are listed, not the braces themselves.
        for (size_t i = 0; i < b.tokens.size(); ++i) out += (i ? " " : "") + std::string(b.tokens[i].text);
        out += "]";
    }
    return out;
}

TEST(FunctionBodies, Table) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string want;
    };
    // A semicolon reached before the opening brace makes the function a declaration, even when it
    // sits inside brackets of the signature. The name is whatever token follows fn, and an outer
    // body lists the tokens of the functions nested in it, with those functions reported after it.
    const Case cases[] = {
        {"plain", "fn f() { a }", "f@1[a]"},
        {"empty body", "fn f() {}", "f@1[]"},
        {"generic", "fn f<T>(x: T) -> T { x }", "f@1[x]"},
        {"trait method declaration", "trait T { fn f(&self); }", ""},
        {"function-pointer type", "type F = fn(u8) -> u8; fn g() {}", "g@1[]"},
        {"array parameter counts as a declaration", "fn f(x: [u8; 4]) { a }", ""},
        {"array return counts as a declaration", "fn f() -> [u8; 4] { a }", ""},
        {"nested functions", "fn outer() {\n fn inner() { b }\n a }",
         "outer@1[fn inner ( ) { b } a] inner@2[b]"},
        {"inner braces balance", "fn f() { if x { y } else { z } }", "f@1[if x { y } else { z }]"},
        {"unclosed body", "\nfn f() { {", "error: line 2: unclosed function body"},
        {"fn as the last tokens", "fn f", ""},
        {"no brace after the signature", "fn f()", ""},
        {"a tuple argument makes the name a parenthesis", "fn((u8, u8)) {}", "(@1[]"},
        {"braces in strings and comments", "fn f() { \"}\" /* } */ '}' }", "f@1[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bodies_of(c.text), c.want);
    }
}

// Arbitrary bytes never read past the text (the sanitizer build catches it) and never loop forever.
TEST(LexRust, ArbitraryBytes) {
    // A fixed seed makes any failing round repeat.
    std::mt19937 rng(20240611);
    // The alphabet leans toward bytes that begin comments, strings, raw strings and characters,
    // and toward lead and continuation bytes.
    const std::string alphabet = "/*\"'\\r#bc{}();fnu x\n\x80\xC3\xE2\xF0\xFF";
    for (int round = 0; round < 20000; ++round) {
        size_t len = rng() % 24;
        // Exactly as long as the text: a read one past it lands outside the allocation.
        std::unique_ptr<char[]> buf(new char[len ? len : 1]);
        for (size_t i = 0; i < len; ++i)
            buf[i] = rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        std::string_view text(buf.get(), len);
        auto tokens = lex_rust(text);
        // The results are dropped, since only a crash, an out-of-bounds read or a hang fails the
        // test.
        if (tokens) (void)function_bodies(*tokens);
        // Every start place is tried, including places in the middle of a multi-byte character.
        for (size_t q = 0; q < len; ++q) (void)char_literal_end(text, q);
    }
}

std::vector<std::string> collected(const std::string& folder) {
    std::vector<std::string> files;
    // collect_rust_files appends to files and reports failure through its result's error().
    auto r = collect_rust_files(folder, files);
    if (!r) return {"error: " + r.error()};
    return files;
}

TEST(CollectRustFiles, WalksEveryFolderSortedAndSkipsLinkedFolders) {
    TempDir t;
    t.write("c/b.rs", "");
    t.write("c/a/z.rs", "");
    t.write("c/target/debug/gen.rs", "");
    t.write("c/x.RS", "");
    t.write("c/.rs", "");
    t.write("c/notes.txt", "");
    t.write("elsewhere/far.rs", "");
    // Links to the parent and to the folder itself would make a walk that followed them recurse
    // without end.
    ASSERT_EQ(::symlink("..", (t / "c/a/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (t / "c/loop").c_str()), 0);
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "c/linked").c_str()), 0);
    ASSERT_EQ(::symlink((t / "elsewhere/far.rs").c_str(), (t / "c/near.rs").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (t / "c/dangling.rs").c_str()), 0);
    // Named as sources, but a read of any of them would wait for a writer or never end.
    ASSERT_EQ(::mkfifo((t / "c/a/fifo.rs").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", (t / "c/zero.rs").c_str()), 0);
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "c/folder.rs").c_str()), 0);
    std::string c = t / "c";
    // The names are matched case by case: x.RS and a bare .rs are left out. A dangling link and a
    // link to a file are listed, while a fifo, a link to a device and links to folders are not.
    // Paths come sorted, and target is walked like any other folder.
    EXPECT_EQ(collected(c), (std::vector<std::string>{c + "/a/z.rs", c + "/b.rs", c + "/dangling.rs",
                                                      c + "/near.rs", c + "/target/debug/gen.rs"}));
}

TEST(CollectRustFiles, Errors) {
    TempDir t;
    t.write("file", "");
    // An error names the path, the system's message and the errno in parentheses.
    EXPECT_EQ(collected(t / "missing"), std::vector<std::string>{"error: " + (t / "missing") +
                                                                 ": No such file or directory (os error 2)"});
    EXPECT_EQ(collected(t / "file"),
              std::vector<std::string>{"error: " + (t / "file") + ": Not a directory (os error 20)"});
}

// A subfolder whose full path is longer than the system allows cannot be listed: its error comes back
// unchanged, and the list keeps the files appended before it.
TEST(CollectRustFiles, SubfolderErrorKeepsEarlierFiles) {
    TempDir t;
    t.write("c/a.rs", "");
    t.write("c/z.rs", "");
    const std::string part(200, 'd');
    int fd = ::open((t / "c").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Folders are made and opened relative to a descriptor, so no call ever needs the full path,
    // and each 200-byte name stays within a single name's limit.
    std::string deep = t / "c", too_long;
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        deep += "/" + part;
        // too_long keeps the first path at or over PATH_MAX. Each level adds 201 bytes, so 25
        // levels reach at least 5025 bytes after the folder's own path.
        if (too_long.empty() && deep.size() >= PATH_MAX) too_long = deep;
    }
    ::close(fd);
    // The entry set up front shows that the walk appends and leaves the caller's entries in place.
    std::vector<std::string> files = {"earlier"};
    auto r = collect_rust_files(t / "c", files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), too_long + ": File name too long (os error 36)");
    // a.rs sorts before the deep folder and is kept, while z.rs sorts after it and is never
    // reached because the walk stops at the error.
    EXPECT_EQ(files, (std::vector<std::string>{"earlier", t / "c/a.rs"}));
}

}  // namespace
}  // namespace quarn

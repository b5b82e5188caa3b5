// The lexer and the body finder on large texts made of one construct repeated: each must be read in
// one pass. The sizes are such that reading on from every repeat to the end of the text would take
// minutes, which the CTest timeout turns into a failure; the passes themselves take well under a second.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "quarn/src/rust_lexer.hpp"
#include "scale_input.hpp"

namespace quarn {
namespace {

using testing::repeated;

TEST(LexerScale, ConstructsThatNeverCloseAreReadOnce) {
    constexpr size_t kRepeats = 4'000'000;
    struct Case {
        const char* name;
        std::string_view head, unit, tail;
        size_t tokens;  // the whole text's, or those before the error
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"character escapes that never close", "", "'\\u{", "", 4 * kRepeats, std::nullopt},
        {"character escapes before one far brace", "", "'\\u{", "}", 4 * kRepeats + 1, std::nullopt},
        {"lifetimes", "", "'a ", "", 2 * kRepeats, std::nullopt},
        {"block comments that never close", "x ", "/*", "", 1, "line 1: unclosed comment"},
        {"a raw string's quotes short of its hashes", "x r##\"", "\"#\n", "", 1,
         "line 1: unclosed raw string"},
        {"a string of escaped quotes", "x \"", "\\\"", "", 1, "line 1: unclosed string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string(c.head) + repeated(c.unit, kRepeats) + std::string(c.tail);
        RustLexer lexer(text);
        std::array<LexToken, 4096> batch;
        size_t tokens = 0;
        while (size_t got = lexer.next_batch(batch)) tokens += got;
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(lexer.error(), c.error);
    }
}

TEST(FunctionBodiesScale, DeepNestingAndLongSignaturesAreReadOnce) {
    constexpr size_t kFns = 300'000;
    struct Case {
        const char* name;
        std::string text;
        size_t bodies;
        size_t outermost_tokens;  // of the first body
    };
    const Case cases[] = {
        // Six tokens a level: the outermost body holds all but its own signature and closing brace.
        {"functions nested in one another", repeated("fn a() {\n", kFns) + repeated("}\n", kFns), kFns,
         6 * kFns - 6},
        {"signatures that no brace follows", repeated("fn a(\n", kFns), 0, 0},
        {"signatures that all open one body", repeated("fn a(\n", kFns) + "{ x }", kFns, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokens = lex_rust(c.text);
        ASSERT_TRUE(tokens);
        auto bodies = function_bodies(*tokens);
        ASSERT_TRUE(bodies) << bodies.error();
        ASSERT_EQ(bodies->size(), c.bodies);
        if (c.bodies > 0) {
            EXPECT_EQ(bodies->front().tokens.size(), c.outermost_tokens);
        }
    }
}

}  // namespace
}  // namespace quarn

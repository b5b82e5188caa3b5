// The generic reader: syntax errors with their texts and positions, number classes and lexemes,
// repeated members, the depth limit.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "json/src/document.hpp"
#include "json/src/json.hpp"

namespace quarn::json {
namespace {

// Every table runs through both readers: the document must read exactly as parse() does, and its
// own parser must give up on exactly the texts parse() rejects (not lean on parse() for any other).
std::string outcome(std::string_view text) {
    // The expected string comes from parse() alone. A success is written as "OK" plus the compact
    // text, and a failure as "ERR" plus the display text with its line and column, so a single
    // string can be compared against both other readers.
    auto r = parse(text);
    std::string got = r ? "OK " + to_compact(*r) : "ERR " + r.error().display();
    // parse_document must agree byte for byte, in its compact output and in its error text and
    // position.
    auto d = parse_document(text);
    EXPECT_EQ(d ? "OK " + to_compact(d->root()) : "ERR " + d.error().display(), got) << "parse_document";
    // Only success or failure of the document's own parser is compared, not its error text.
    EXPECT_EQ(detail::read_document(text).has_value(), r.ok()) << "the document's own parser";
    return got;
}

// Each case goes through outcome(), so one expected string checks parse(), parse_document() and
// the document's own parser together. Columns count bytes from 1 on the current line, and a line
// feed starts a new line. In "{} x" the x is the fourth byte, so it is column 4.
TEST(JsonParse, SyntaxErrorsNameWhatAndWhere) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"empty text", "", "ERR EOF while parsing a value at line 1 column 0"},
        {"only white space", " \n ", "ERR EOF while parsing a value at line 2 column 1"},
        {"bad ident", "not json", "ERR expected ident at line 1 column 2"},
        {"truncated ident", "tru", "ERR EOF while parsing a value at line 1 column 3"},
        {"bare word", "hello", "ERR expected value at line 1 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "ERR expected value at line 1 column 1"},
        {"trailing word", "{} x", "ERR trailing characters at line 1 column 4"},
        {"comment", "[1]//c", "ERR trailing characters at line 1 column 4"},
        {"trailing comma in list", "[1,]", "ERR trailing comma at line 1 column 4"},
        {"trailing comma in object", "{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
        {"missing comma", "[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
        {"missing object comma", "{\"a\":1 \"b\":2}", "ERR expected `,` or `}` at line 1 column 8"},
        {"missing colon", "{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
        {"number key", "{1:2}", "ERR key must be a string at line 1 column 2"},
        {"open list", "[", "ERR EOF while parsing a list at line 1 column 1"},
        {"open object", "{", "ERR EOF while parsing an object at line 1 column 1"},
        {"object without value", "{\"a\":", "ERR EOF while parsing a value at line 1 column 5"},
        {"open string", "\"abc", "ERR EOF while parsing a string at line 1 column 4"},
        {"bad escape", "\"a\\x\"", "ERR invalid escape at line 1 column 4"},
        {"bad hex escape", "\"\\u12g4\"", "ERR invalid escape at line 1 column 6"},
        {"short hex escape", "\"\\u12", "ERR EOF while parsing a string at line 1 column 5"},
        {"raw control character", "\"a\x01\"",
         "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"raw line feed in string", "\"a\nb\"",
         "ERR control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"lone high surrogate", "\"\\ud800\"", "ERR unexpected end of hex escape at line 1 column 8"},
        {"lone low surrogate", "\"\\udc00\"", "ERR lone leading surrogate in hex escape at line 1 column 7"},
        {"high surrogate then non-low", "\"\\ud800\\u0041\"",
         "ERR lone leading surrogate in hex escape at line 1 column 13"},
        {"invalid UTF-8", "[\"a\xFF\"]", "ERR invalid unicode code point at line 1 column 4"},
        {"overlong UTF-8", "\"\xC0\xAF\"", "ERR invalid unicode code point at line 1 column 2"},
        {"encoded surrogate", "\"\xED\xA0\x80\"", "ERR invalid unicode code point at line 1 column 2"},
        {"leading zero", "01", "ERR invalid number at line 1 column 2"},
        {"lone minus", "-", "ERR EOF while parsing a value at line 1 column 1"},
        {"minus letter", "-a", "ERR invalid number at line 1 column 2"},
        {"plus sign", "+1", "ERR expected value at line 1 column 1"},
        {"dot at end", "1.", "ERR EOF while parsing a value at line 1 column 2"},
        {"dot letter", "1.x", "ERR invalid number at line 1 column 3"},
        {"exponent at end", "1e", "ERR invalid number at line 1 column 2"},
        {"exponent letter", "1e+x", "ERR invalid number at line 1 column 4"},
        {"huge float", "1e400", "ERR number out of range at line 1 column 5"},
        {"NaN", "NaN", "ERR expected value at line 1 column 1"},
        {"columns count bytes", "[\"\xC3\xA9\", x]", "ERR expected value at line 1 column 8"},
        {"line counted", "\n\n  x", "ERR expected value at line 3 column 3"},
        {"carriage return is not a line end", "\r\r x", "ERR expected value at line 1 column 4"},
        {"second value", "1 2", "ERR trailing characters at line 1 column 3"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags any failure with the case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.input), c.want);
    }
}

// An integer that fits u64 is U64, a negative one that fits i64 is I64, and anything else,
// including "-0", a fraction or an exponent, is F64. In every case the written form keeps the
// input lexeme ("1.50", "1E2", 2^64) instead of a reformatted number.
TEST(JsonParse, ValuesKeepClassAndText) {
    struct Case {
        const char* input;
        Value::Kind kind;
        const char* written;
    };
    const Case cases[] = {
        {"0", Value::Kind::U64, "0"},
        {"18446744073709551615", Value::Kind::U64, "18446744073709551615"},
        {"18446744073709551616", Value::Kind::F64, "18446744073709551616"},
        {"123456789012345678901234567890", Value::Kind::F64, "123456789012345678901234567890"},
        {"-1", Value::Kind::I64, "-1"},
        {"-9223372036854775808", Value::Kind::I64, "-9223372036854775808"},
        {"-9223372036854775809", Value::Kind::F64, "-9223372036854775809"},
        {"-0", Value::Kind::F64, "-0"},
        {"1.50", Value::Kind::F64, "1.50"},
        {"1E2", Value::Kind::F64, "1E2"},
        {"1e-400", Value::Kind::F64, "1e-400"},
        {" \t\r\n\"a\\u00e9\\ud83d\\ude00\\/\" ", Value::Kind::String, "\"a\xC3\xA9\xF0\x9F\x98\x80/\""},
        {"true", Value::Kind::Bool, "true"},
        {"null", Value::Kind::Null, "null"},
        {"[ 1 , [ ] , { } ]", Value::Kind::Sequence, "[1,[],{}]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto v = parse(c.input);
        ASSERT_TRUE(v) << v.error().display();
        EXPECT_EQ(v->kind(), c.kind);
        // outcome() writes the value back, so this also checks that the original number lexeme is
        // kept.
        EXPECT_EQ(outcome(c.input), "OK " + std::string(c.written));
        EXPECT_EQ(parse_document(c.input)->root().kind(), c.kind);
    }
    // The extremes of each integer class come back exactly through their accessors.
    EXPECT_EQ(parse("18446744073709551615")->as_u64(), UINT64_MAX);
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
    // as_u64 refuses every F64, even "100.0", whose value is whole.
    EXPECT_EQ(parse("1.5")->as_u64(), std::nullopt);
    EXPECT_EQ(parse("100.0")->as_u64(), std::nullopt);
    // An exponent too small for a double reads as 0.0, while the too-large "1e400" in the syntax
    // table is an error.
    EXPECT_EQ(parse("1e-400")->as_f64(), 0.0);
    EXPECT_EQ(*parse("\"a\\u0000b\"")->as_string(), std::string_view("a\0b", 3));
}

TEST(JsonParse, RepeatedMemberKeepsFirstPlaceAndLastValue) {
    // The repeated "a" stays in first place, ahead of "b", but takes the later, nested value.
    EXPECT_EQ(outcome("{\"a\":1,\"b\":2,\"a\":{\"x\":[3]}}"), "OK {\"a\":{\"x\":[3]},\"b\":2}");
    // Large objects take another path to find repeats.
    std::string text = "{";
    // Keys k0 to k99, each followed by a comma, so the suffix below continues the same object.
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k5\":\"five\",\"k99\":null,\"new\":true}";
    // The large-object path must still agree across all three readers.
    EXPECT_EQ(outcome(text), "OK " + to_compact(*parse(text)));
    auto v = parse(text);
    ASSERT_TRUE(v);
    const Object& o = *v->as_object();
    // 100 distinct keys plus "new" make 101; the repeats k5 and k99 replace values and add no
    // members.
    ASSERT_EQ(o.size(), 101u);
    EXPECT_EQ(o[5].key, "k5");
    EXPECT_EQ(*o[5].value.as_string(), "five");
    EXPECT_TRUE(o[99].value.is_null());
    EXPECT_EQ(o[100].key, "new");
}

// Strings are scanned eight bytes at a time: whatever ends the plain run must be found at every
// offset of the eight-byte window, and near the end of the input where fewer than eight remain.
TEST(JsonParse, StringScanFindsTheFirstSpecialByteAtEveryOffset) {
    // Runs of 0 to 19 bytes put the special byte at every offset within two full eight-byte
    // windows and a partial third.
    for (size_t k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const std::string run(k, 'a');
        // The opening quote is column 1 and the run fills columns 2 to k+1, so the special byte
        // sits at column k+2. For k=3, the \x01 in "\"aaa\x01" is column 5.
        const std::string col = std::to_string(k + 2);
        EXPECT_EQ(outcome("\"" + run + "\""), "OK \"" + run + "\"");
        EXPECT_EQ(outcome("\"" + run + "\\n\" "), "OK \"" + run + "\\n\"");
        // The spaces after the string keep more bytes in the input past the special byte, unlike
        // the unterminated case below.
        EXPECT_EQ(outcome("\"" + run + "\xC3\xA9\"     "), "OK \"" + run + "\xC3\xA9\"");
        EXPECT_EQ(
            outcome("\"" + run + "\x01\"        "),
            "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + col);
        EXPECT_EQ(outcome("\"" + run + "\xFF\"        "),
                  "ERR invalid unicode code point at line 1 column " + col);
        // With no closing quote, EOF is reported at the last byte read: column k+1.
        EXPECT_EQ(outcome("\"" + run),
                  "ERR EOF while parsing a string at line 1 column " + std::to_string(k + 1));
    }
}

TEST(JsonParse, DepthLimitIs128) {
    // Builds depth opening brackets followed by as many closing ones.
    auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
    };
    EXPECT_EQ(outcome(nested(128, '[', ']')), "OK " + nested(128, '[', ']'));
    // The 129th '[' opens level 129 and is reported at its own column.
    EXPECT_EQ(outcome(nested(129, '[', ']')), "ERR recursion limit exceeded at line 1 column 129");
    std::string objects;
    // Each "{\"a\":" is 5 bytes, so the 129th '{' is at column 5*128+1 = 641.
    for (int i = 0; i < 129; ++i) objects += "{\"a\":";
    EXPECT_EQ(outcome(objects), "ERR recursion limit exceeded at line 1 column 641");
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_EQ(outcome(nested(100000, '[', ']')), "ERR recursion limit exceeded at line 1 column 129");
}

TEST(JsonValue, SetKeepsPlaceOrAppends) {
    Value v = Object{};
    v.set("keys", Object{});
    v.set("channel", "stable");
    // Setting an existing key replaces its value but keeps its first position; new keys are
    // appended in call order.
    v.set("keys", Object{{"k", "x"}});
    v.set("revoked", Array{});
    EXPECT_EQ(to_compact(v), "{\"keys\":{\"k\":\"x\"},\"channel\":\"stable\",\"revoked\":[]}");
    EXPECT_EQ(*v.find("channel")->as_string(), "stable");
    EXPECT_EQ(v.find("nope"), nullptr);
    // find on a value that is not an object returns nullptr rather than failing.
    EXPECT_EQ(Value("x").find("x"), nullptr);
}

TEST(JsonValue, Equality) {
    // Numbers compare by value, so 1.50 equals 1.5 even though their written lexemes differ.
    EXPECT_EQ(*parse("{\"a\":[1,-2,1.50,\"x\",null,true]}"), *parse("{\"a\":[1,-2,1.5,\"x\",null,true]}"));
    // Member order counts in object equality.
    EXPECT_NE(*parse("{\"a\":1,\"b\":2}"), *parse("{\"b\":2,\"a\":1}"));
    // Integer 1 and float 1.0 are unequal, but i64 and u64 holding the same number are equal.
    EXPECT_NE(*parse("1"), *parse("1.0"));
    EXPECT_EQ(Value::i64(5), Value::u64(5));
}

TEST(JsonValue, CopiesAndMovesKeepEachKindWhole) {
    // One element of each kind: null, bool, U64, I64, F64, a string longer than fifteen bytes, a
    // nested array and a nested object.
    const Value original =
        *parse("[null,true,7,-7,1.50,\"a string longer than fifteen bytes\",[1,[2]],{\"k\":{}}]");
    for (const Value& e : *original.as_array()) {
        SCOPED_TRACE(to_compact(e));
        Value copy = e;
        EXPECT_EQ(to_compact(copy), to_compact(e));
        Value moved = std::move(copy);
        EXPECT_EQ(to_compact(moved), to_compact(e));
        // The target starts as a different kind, so the assignment must replace one kind with
        // another.
        Value assigned = Value::u64(1);
        assigned = moved;
        EXPECT_EQ(to_compact(assigned), to_compact(e));
        assigned = Value("x");
        assigned = std::move(moved);
        EXPECT_EQ(to_compact(assigned), to_compact(e));
    }
    // A value can take the place of the container that holds it.
    Value v = original;
    // Moves element 6, [1,[2]], out of v's own array into v itself.
    v = std::move((*v.as_array())[6]);
    EXPECT_EQ(to_compact(v), "[1,[2]]");
    // Copy-assigns from an element that v still owns.
    v = (*v.as_array())[1];
    EXPECT_EQ(to_compact(v), "[2]");
}

}  // namespace
}  // namespace quarn::json

// The document reader: its own parser accepts exactly what parse() accepts and builds the same tree;
// the nodes' read API; sizes stored out of line; the tree's independence from the input buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "json/src/document.hpp"
#include "json/src/json.hpp"

namespace quarn::json {
namespace {

// The document parser against parse() on one text: the same verdict, the same tree (written out,
// and copied back into a Value), and the same error through parse_document().
void expect_agreement(std::string_view text, uint64_t inline_limit = UINT32_MAX) {
    // parse() is the reference; inline_limit goes straight to read_document so tests can lower it
    // and force the out-of-line size path.
    auto v = parse(text);
    auto d = detail::read_document(text, inline_limit);
    // The message explains the disagreement: if parse() succeeded, the document parser failed;
    // otherwise the document parser accepted a text whose parse() error is shown.
    ASSERT_EQ(d.has_value(), v.ok()) << (v ? "the document parser gave up on a text parse() accepts"
                                           : "the document parser accepted: " + v.error().display());
    if (v) {
        // Compact text, pretty text, the Value copy and the root kind are all compared, so a
        // difference in layout, number form or kind cannot pass unnoticed.
        EXPECT_EQ(to_compact(d->root()), to_compact(*v));
        EXPECT_EQ(to_pretty(d->root()), to_pretty(*v));
        EXPECT_EQ(d->root().to_value(), *v);
        EXPECT_EQ(d->root().kind(), v->kind());
    } else {
        // read_document gives no error detail, so the error is checked through parse_document
        // against parse().
        auto pd = parse_document(text);
        ASSERT_FALSE(pd);
        EXPECT_EQ(pd.error(), v.error());
    }
}

// nested(3, "[", "]") gives "[[[]]]".
std::string nested(int depth, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

// An object with `n` distinct members k0..k{n-1}, then `extra` members as given.
std::string object_of(int n, const std::string& extra = "") {
    // object_of(2, ",\"k0\":5") gives {"k0":0,"k1":1,"k0":5}.
    std::string s = "{";
    for (int i = 0; i < n; ++i)
        s += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return s + extra + "}";
}

TEST(JsonDocument, AcceptsAndBuildsExactlyWhatParseDoes) {
    struct Case {
        const char* name;
        std::string text;
    };
    // No case states a verdict; expect_agreement requires both parsers to accept, or to reject
    // with the same error. In the depth cases the insert point is the openers' length: 127 × 5
    // bytes of {"a": puts "[]" innermost for 128 levels, and 64 × 6 bytes of [{"a": gives 128 plus
    // "[]" for 129. Two sibling runs of 128 levels check that closing restores the depth.
    const Case cases[] = {
        // Repeated names: first place, last value, in the pairwise range and beyond it.
        {"repeat in small object", "{\"a\":1,\"b\":2,\"a\":[3]}"},
        {"repeat of the last member", "{\"a\":1,\"b\":2,\"b\":3,\"b\":4}"},
        {"repeat in 8 members", object_of(7, ",\"k0\":\"x\"")},
        {"repeat in 9 members", object_of(8, ",\"k3\":\"x\"")},
        {"repeat in 17 members", object_of(16, ",\"k15\":\"x\"")},
        {"repeats in a large object", object_of(200, ",\"k199\":null,\"k0\":true,\"new\":1,\"k0\":false")},
        {"large object without repeats", object_of(200)},
        {"names equal after unescaping", "{\"a\":1,\"\\u0061\":2}"},
        {"names that differ only in length", "{\"a\":1,\"a\\u0000\":2}"},
        {"repeat nested in a repeat", "{\"o\":{\"x\":1,\"x\":2},\"o\":{\"y\":1,\"y\":2}}"},
        // Escapes.
        {"every short escape", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\""},
        {"escape then plain run", "[\"\\n0123456789abcdef\",\"x\\ty\"]"},
        {"unicode escapes", "\"\\u00e9\\u20AC\\uFFFF\\u0000\""},
        {"surrogate pair", "\"\\ud83d\\ude00\""},
        {"lone high surrogate", "\"\\ud83d\""},
        {"high surrogate then other escape", "\"\\ud83d\\n\""},
        {"high surrogate then \\U", "\"\\ud83d\\Ude00\""},
        {"high then high surrogate", "\"\\ud83d\\ud83d\""},
        {"lone low surrogate", "\"\\ude00\""},
        {"short unicode escape", "\"\\u12\""},
        {"bad hex digit", "\"\\u12G4\""},
        {"unknown escape", "\"\\a\""},
        {"backslash at the end", "\"\\"},
        {"NUL escape in a name", "{\"\\u0000\":1}"},
        // UTF-8 inside and outside strings.
        {"two- three- four-byte sequences", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"non-ASCII after an escape", "\"\\n\xC3\xA9\""},
        {"truncated sequence", "\"\xC3\""},
        {"truncated at the end", "\"\xE2\x82"},
        {"stray continuation byte", "\"\x80\""},
        {"overlong", "\"\xE0\x80\xAF\""},
        {"encoded surrogate", "\"\xED\xA0\x80\""},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\""},
        {"invalid after an escape", "\"\\t\xFF\""},
        {"non-ASCII outside a string", "[\xC3\xA9]"},
        {"raw control character", "\"a\x1F\""},
        {"raw DEL is allowed", "\"\x7F\""},
        // Depth.
        {"depth 128 of arrays", nested(128, "[", "]")},
        {"depth 129 of arrays", nested(129, "[", "]")},
        {"depth 128 of objects", nested(127, "{\"a\":", "}").insert(127 * 5, "[]")},
        {"depth 129 mixed", nested(64, "[{\"a\":", "}]").insert(64 * 6, "[]")},
        {"depth regained after closing", "[" + nested(127, "[", "]") + "," + nested(127, "[", "]") + "]"},
        // Numbers.
        {"u64 max", "18446744073709551615"},
        {"u64 max plus one", "18446744073709551616"},
        {"long integer", "-123456789012345678901234567890"},
        {"i64 min", "-9223372036854775808"},
        {"below i64 min", "-9223372036854775809"},
        {"minus zero", "-0"},
        {"minus zero float", "-0.0"},
        {"float lexemes kept", "[1.50,1E2,1e+2,1e-2,-2.5E-3,0.1000]"},
        {"huge exponent", "1e400"},
        {"huge negative exponent", "-1e400"},
        {"exponent underflows to zero", "[1e-400,-1e-400]"},
        {"subnormal", "4.9e-324"},
        {"long exponent", "1e00000000000000000000000000001"},
        {"leading zero", "01"},
        {"minus alone", "-"},
        {"minus then letter", "-x"},
        {"dot without digits", "1."},
        {"exponent without digits", "[1e]"},
        {"exponent sign without digits", "1e+"},
        {"plus sign", "+1"},
        {"dot first", ".5"},
        // Containers and separators.
        {"empty containers", "[[],{},[{}],{\"a\":[]}]"},
        {"white space everywhere", " \t\r\n[ \t\r\n1 \t\r\n, {\r\"a\"\n:\t2 } ] \n"},
        {"trailing comma in array", "[1,]"},
        {"trailing comma in object", "{\"a\":1,}"},
        {"leading comma", "[,1]"},
        {"missing comma", "[1 2]"},
        {"missing colon", "{\"a\" 1}"},
        {"number as name", "{1:2}"},
        {"unclosed array", "[1"},
        {"unclosed object", "{\"a\":1"},
        {"second value", "1 2"},
        {"form feed is no white space", "\f1"},
        // Literals.
        {"literals", "[true,false,null]"},
        {"truncated literal", "tru"},
        {"misspelt literal", "nul1"},
        {"literal with trailing letters", "truex"},
        {"empty text", ""},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"string with NUL escapes", "\"a\\u0000b\\u0000\""},
    };
    for (const Case& c : cases) {
        // The trace names the failing case in any assertion output.
        SCOPED_TRACE(c.name);
        expect_agreement(c.text);
    }
}

// A string, array or object too large for the node's 32-bit size is kept out of line; a lowered
// limit takes that path on small input.
TEST(JsonDocument, SizesBeyondTheInlineLimitReadTheSame) {
    const std::string text =
        "{\"ab\":[1,2,3],\"abc\":\"long "
        "string\",\"x\":{\"p\":1,\"q\":2,\"r\":3},\"e\":[],\"s\":\"\",\"m\":{}}";
    // With a limit of 2, names "ab" and "abc", the three-item array and the three-member object
    // fall on either side of the limit, and the empty string, array and object sit at zero.
    expect_agreement(text, 2);
    auto d = detail::read_document(text, 2);
    ASSERT_TRUE(d);
    const Node& root = d->root();
    // The read API is checked directly too, not only through written output.
    EXPECT_EQ(root.members().size(), 6u);
    EXPECT_EQ(root.find("ab")->items().size(), 3u);
    EXPECT_EQ(root.find("abc")->as_string(), "long string");
    EXPECT_EQ(root.find("x")->find("r")->as_u64(), 3u);
    EXPECT_EQ(root.find("s")->as_string(), "");
}

TEST(JsonDocument, NodesReadLikeValues) {
    // The members cover every kind, including the UINT64_MAX and INT64_MIN extremes and a string
    // with an escaped NUL in it.
    auto d = parse_document(
        "{\"u\":18446744073709551615,\"small\":7,\"i\":-9223372036854775808,\"f\":-2.50e1,\"t\":true,"
        "\"n\":null,\"s\":\"a\\u0000b\",\"a\":[1,\"x\"],\"o\":{\"k\":1}}");
    ASSERT_TRUE(d);
    const Node& root = d->root();
    ASSERT_TRUE(root.is_object());
    std::vector<std::string> names;
    for (const NodeMember& m : root.members()) names.emplace_back(m.name());
    // Members keep their order in the text.
    EXPECT_EQ(names, (std::vector<std::string>{"u", "small", "i", "f", "t", "n", "s", "a", "o"}));

    struct Case {
        const char* name;
        Node::Kind kind;
        std::optional<uint64_t> u64;
        std::optional<int64_t> i64;
        std::optional<double> f64;
        std::optional<bool> boolean;
        std::optional<std::string_view> string;
    };
    // Each row lists what every as_ accessor returns for one member; {} means nullopt. "small"
    // answers as u64, i64 and f64 alike, while "u" has no i64 form because it exceeds INT64_MAX.
    const Case cases[] = {
        {"u", Node::Kind::U64, UINT64_MAX, std::nullopt, 18446744073709551615.0, {}, {}},
        {"small", Node::Kind::U64, 7u, 7, 7.0, {}, {}},
        {"i", Node::Kind::I64, std::nullopt, INT64_MIN, -9223372036854775808.0, {}, {}},
        {"f", Node::Kind::F64, std::nullopt, std::nullopt, -25.0, {}, {}},
        {"t", Node::Kind::Bool, {}, {}, {}, true, {}},
        {"n", Node::Kind::Null, {}, {}, {}, {}, {}},
        {"s", Node::Kind::String, {}, {}, {}, {}, std::string_view("a\0b", 3)},
        {"a", Node::Kind::Sequence, {}, {}, {}, {}, {}},
        {"o", Node::Kind::Map, {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Node* n = root.find(c.name);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->kind(), c.kind);
        EXPECT_EQ(n->as_u64(), c.u64);
        EXPECT_EQ(n->as_i64(), c.i64);
        EXPECT_EQ(n->as_f64(), c.f64);
        EXPECT_EQ(n->as_bool(), c.boolean);
        EXPECT_EQ(n->as_string(), c.string);
        // is_number holds exactly for the rows that have some numeric reading.
        EXPECT_EQ(n->is_number(), c.u64 || c.i64 || c.f64);
        EXPECT_EQ(n->items().empty(), c.kind != Node::Kind::Sequence);
        EXPECT_EQ(n->members().empty(), c.kind != Node::Kind::Map);
        EXPECT_EQ(n->find("k") != nullptr, c.kind == Node::Kind::Map);
        // Only the F64 node has a lexeme, kept as written ("-2.50e1", not -25).
        EXPECT_EQ(n->float_lexeme(), c.kind == Node::Kind::F64 ? "-2.50e1" : "");
    }
    EXPECT_EQ(root.find("a")->items()[1].as_string(), "x");
    EXPECT_EQ(root.find("absent"), nullptr);
    // Writing the node echoes that lexeme.
    EXPECT_EQ(to_compact(*root.find("f")), "-2.50e1");
}

// The document neither borrows from the text it was read from nor moves its nodes when it moves.
static_assert(std::is_same_v<decltype(std::declval<Document&>().root()), const Node&>);
// Documents cannot be copied, only moved.
static_assert(!std::is_copy_constructible_v<Document>);

TEST(JsonDocument, OwnsItsTextAndSurvivesAMove) {
    std::string text =
        "{\"name\":\"a name longer than fifteen bytes\",\"f\":1.50,\"e\":\"\\n\",\"list\":[\"x\"]}";
    auto d = parse_document(text);
    ASSERT_TRUE(d);
    const Node* name = d->root().find("name");
    // After this the input holds only '#' and may be reallocated, so any string still borrowed
    // from it would read wrong bytes or freed memory.
    text.assign(text.size(), '#');
    text.shrink_to_fit();
    Document moved = std::move(*d);
    // The string's first byte keeps its address across the move, so the nodes were not relocated.
    EXPECT_EQ(&moved.root().find("name")->as_string().value()[0], &name->as_string().value()[0]);
    // The output still matches the original text, including the lexeme 1.50 and the \n escape.
    EXPECT_EQ(to_compact(moved.root()),
              "{\"name\":\"a name longer than fifteen bytes\",\"f\":1.50,\"e\":\"\\n\",\"list\":[\"x\"]}");
}

TEST(JsonDocument, CopiesTakenOutOutliveIt) {
    Value list, number;
    {
        auto d = parse_document(
            "{\"list\":[{\"name\":\"a name longer than fifteen bytes\",\"f\":1.50}],\"n\":-2.5e3}");
        ASSERT_TRUE(d);
        // to_value copies the nodes into Values that must outlive the document, which is destroyed
        // at the end of this scope.
        list = d->root().find("list")->to_value();
        number = d->root().find("n")->to_value();
    }
    // Read after the document is gone: AddressSanitizer reports any byte still borrowed from it.
    EXPECT_EQ(to_compact(list), "[{\"name\":\"a name longer than fifteen bytes\",\"f\":1.50}]");
    // The float lexeme is copied too, not borrowed.
    EXPECT_EQ(number.float_value().lexeme.view(), "-2.5e3");
    // The copied array can be changed once the document is gone.
    list.as_array()->push_back(Value("more"));
    EXPECT_EQ(list.as_array()->size(), 2u);
}

// The fuzz corpus, each of its texts cut at every length and with each byte replaced by ones that
// change the grammar's path: thousands of texts, most of them broken somewhere.
TEST(JsonDocument, AgreesWithParseOnTheFuzzCorpusAndItsMutations) {
    // QUARN_SOURCE_DIR locates the source tree, so the corpus is read from the source checkout.
    const std::filesystem::path corpus = std::filesystem::path(QUARN_SOURCE_DIR) / "fuzz" / "corpus";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        expect_agreement(text);
        // Every proper prefix, the empty text at cut 0 included; the full text was checked just
        // above.
        for (size_t cut = 0; cut < text.size(); ++cut)
            expect_agreement(std::string_view(text).substr(0, cut));
        for (size_t at = 0; at < text.size(); ++at) {
            // Replacement bytes cover quotes, escapes, separators, number characters, white space,
            // a control byte, a UTF-8 continuation byte and a two-byte lead byte.
            for (char b : {'"', '\\', ',', ':', ']', '}', '0', '-', 'e', '.', ' ', '\x01', '\x80', '\xC3'}) {
                std::string mutated = text;
                mutated[at] = b;
                SCOPED_TRACE(mutated);
                expect_agreement(mutated);
                // Stops at the first fatal failure, so one broken case does not produce thousands
                // of repeated reports.
                if (HasFatalFailure()) return;
            }
        }
    }
    // An empty or missing corpus would otherwise let the test pass without checking anything.
    EXPECT_GT(files, 0u) << "no corpus in " << corpus;
}

}  // namespace
}  // namespace quarn::json

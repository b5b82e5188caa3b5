// The member-table record reader, from text (positions) and from a parsed value (none), over every
// supported member type.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/src/record.hpp"

namespace quarn::json {
namespace {

struct Port {
    std::string host;
    uint16_t port = 0;
    std::optional<std::string> label;
};

// The Port* argument only picks this overload. Table order fixes the short-form positions (host,
// port, label) and the order in which missing members are reported.
const Record<Port>& json_record(const Port*) {
    static const Record<Port> r{"Port",
                                {
                                    required<&Port::host>("host"),
                                    required<&Port::port>("port"),
                                    optional<&Port::label>("label"),
                                }};
    return r;
}

struct Service {
    uint64_t id = 0;
    std::string name;
    std::vector<Port> ports;
    std::map<std::string, Port> named;
    std::set<std::string> tags;
    std::optional<Port> primary;
    int64_t delta = 0;
    double ratio = 0;
    bool enabled = false;
    Value extra;
    std::string note = "none";
};

// The table has 11 entries; this is the count named in "expected struct Service with 11 elements",
// and it is also the short form's order.
const Record<Service>& json_record(const Service*) {
    static const Record<Service> r{"Service",
                                   {
                                       required<&Service::id>("id"),
                                       required<&Service::name>("name"),
                                       optional<&Service::ports>("ports"),
                                       optional<&Service::named>("named"),
                                       optional<&Service::tags>("tags"),
                                       optional<&Service::primary>("primary"),
                                       optional<&Service::delta>("delta"),
                                       optional<&Service::ratio>("ratio"),
                                       optional<&Service::enabled>("enabled"),
                                       optional<&Service::extra>("extra"),
                                       optional<&Service::note>("note"),
                                   }};
    return r;
}

// The label is written only when present, so an absent label and a null one look the same.
void write_port(Writer& w, const Port& p) {
    w.begin_object();
    w.key("host");
    w.string(p.host);
    w.key("port");
    w.u64(p.port);
    if (p.label) {
        w.key("label");
        w.string(*p.label);
    }
    w.end_object();
}

// Every member, so a comparison shows what was read.
std::string describe(const Service& s) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("id");
    w.u64(s.id);
    w.key("name");
    w.string(s.name);
    w.key("ports");
    w.begin_array();
    for (const Port& p : s.ports) write_port(w, p);
    w.end_array();
    w.key("named");
    w.begin_object();
    // std::map iterates sorted by key, so "a" is written before "b" whatever the input order.
    for (const auto& [k, p] : s.named) {
        w.key(k);
        write_port(w, p);
    }
    w.end_object();
    w.key("tags");
    w.begin_array();
    // std::set is sorted and holds no repeats, so ["y","x","y"] comes out as ["x","y"].
    for (const auto& t : s.tags) w.string(t);
    w.end_array();
    w.key("primary");
    if (s.primary)
        write_port(w, *s.primary);
    else
        w.null();
    w.key("delta");
    w.i64(s.delta);
    w.key("ratio");
    w.f64(s.ratio);
    w.key("enabled");
    w.boolean(s.enabled);
    w.key("extra");
    w.value(s.extra);
    w.key("note");
    w.string(s.note);
    w.end_object();
    return out;
}

// The tail that describe() writes for a Service with no optional members given, after id and name.
// The ratio is written as 0.0, and the text ends with "note":"none" and the closing brace.
const std::string kDefaults =
    R"("ports":[],"named":{},"tags":[],"primary":null,"delta":0,"ratio":0.0,"enabled":false,"extra":null,"note":"none"})";

// Decodes straight from text; errors carry a line and column.
std::string from_text(std::string_view text) {
    auto r = decode<Service>(text);
    return r ? "OK " + describe(*r) : "ERR " + r.error().display();
}

// Parses first and then decodes the value. A parse failure is marked PARSE, and decode errors
// carry no position because a value has none.
std::string from_value(std::string_view text) {
    auto v = parse(text);
    if (!v) return "PARSE " + v.error().display();
    auto r = decode_value<Service>(*v);
    return r ? "OK " + describe(*r) : "ERR " + r.error().display();
}

struct Case {
    const char* name;
    std::string input;
    std::string text_result;   // decode<Service>
    // Holds the expected result of decode_value<Service> after parse; "same" when it equals
    // text_result.
    std::string value_result;  // decode_value<Service> after parse; "same" when equal to text_result
};

TEST(JsonRecord, DecodesFromTextAndFromValue) {
    // The result for id 1 and name "a" with all other members at their defaults.
    const std::string ok_a = "OK {\"id\":1,\"name\":\"a\"," + kDefaults;
    // Reading from text stops at the first problem in reading order. parse() instead rejects any
    // syntax error before decoding starts, and it lets a repeated member replace the earlier one
    // where the text reader reports it as a duplicate. In "missing field `port`" the column, 41,
    // is the nested record's closing brace. In "duplicate optional member", substr drops the
    // 7-byte tail "none" plus the closing brace, and the expected text appends "y" and a brace in
    // its place.
    const Case cases[] = {
        {"required members only", R"({"id":1,"name":"a"})", ok_a, "same"},
        {"members in any order, unknown ones skipped",
         R"({"zz":{"deep":[1,{"x":null}]},"name":"a","id":1,"more":-1.5e3})", ok_a, "same"},
        {"escaped member name", R"({"i\u0064":1,"name":"a"})", ok_a, "same"},
        {"every member",
         R"({"id":18446744073709551615,"name":"n","ports":[{"host":"h","port":65535,"label":null},["g",1,"l"]],)"
         R"("named":{"b":{"host":"1","port":1},"a":{"host":"2","port":2},"b":{"host":"3","port":3}},)"
         R"("tags":["y","x","y"],"primary":["p",7],"delta":-9223372036854775808,"ratio":1,"enabled":true,)"
         R"("extra":{"k":[1.50,"v"]},"note":""})",
         "OK "
         R"({"id":18446744073709551615,"name":"n","ports":[{"host":"h","port":65535},{"host":"g","port":1,"label":"l"}],)"
         R"("named":{"a":{"host":"2","port":2},"b":{"host":"3","port":3}},"tags":["x","y"],)"
         R"("primary":{"host":"p","port":7},"delta":-9223372036854775808,"ratio":1.0,"enabled":true,)"
         R"("extra":{"k":[1.50,"v"]},"note":""})",
         "same"},
        {"missing required member", R"({"name":"a"})", "ERR missing field `id` at line 1 column 12",
         "ERR missing field `id`"},
        {"first missing in table order", R"({"ports":[]})", "ERR missing field `id` at line 1 column 12",
         "ERR missing field `id`"},
        {"missing member of a nested record", R"({"id":1,"name":"a","primary":{"host":"h"}})",
         "ERR missing field `port` at line 1 column 41", "ERR missing field `port`"},
        {"duplicate member", R"({"id":1,"id":2,"name":"a"})", "ERR duplicate field `id` at line 1 column 12",
         "OK {\"id\":2,\"name\":\"a\"," + kDefaults},
        {"duplicate optional member", R"({"id":1,"name":"a","note":"x","note":"y"})",
         "ERR duplicate field `note` at line 1 column 36",
         "OK {\"id\":1,\"name\":\"a\"," + kDefaults.substr(0, kDefaults.size() - 7) + "\"y\"}"},
        {"string for u64", R"({"id":"7","name":"a"})",
         "ERR invalid type: string \"7\", expected u64 at line 1 column 9",
         "ERR invalid type: string \"7\", expected u64"},
        {"float for u64", R"({"id":1e2,"name":"a"})",
         "ERR invalid type: floating point `100`, expected u64 at line 1 column 9",
         "ERR invalid type: floating point `100`, expected u64"},
        {"negative for u64", R"({"id":-3,"name":"a"})",
         "ERR invalid value: integer `-3`, expected u64 at line 1 column 8",
         "ERR invalid value: integer `-3`, expected u64"},
        {"u16 overflow", R"({"id":1,"name":"a","ports":[{"host":"h","port":65536}]})",
         "ERR invalid value: integer `65536`, expected u16 at line 1 column 52",
         "ERR invalid value: integer `65536`, expected u16"},
        {"i64 overflow", R"({"id":1,"name":"a","delta":9223372036854775808})",
         "ERR invalid value: integer `9223372036854775808`, expected i64 at line 1 column 46",
         "ERR invalid value: integer `9223372036854775808`, expected i64"},
        {"float for i64", R"({"id":1,"name":"a","delta":1.5})",
         "ERR invalid type: floating point `1.5`, expected i64 at line 1 column 30",
         "ERR invalid type: floating point `1.5`, expected i64"},
        {"string for f64", R"({"id":1,"name":"a","ratio":"x"})",
         "ERR invalid type: string \"x\", expected f64 at line 1 column 30",
         "ERR invalid type: string \"x\", expected f64"},
        {"null for bool", R"({"id":1,"name":"a","enabled":null})",
         "ERR invalid type: null, expected a boolean at line 1 column 33",
         "ERR invalid type: null, expected a boolean"},
        {"null for a string with a default", R"({"id":1,"name":"a","note":null})",
         "ERR invalid type: null, expected a string at line 1 column 30",
         "ERR invalid type: null, expected a string"},
        {"sequence for a map", R"({"id":1,"name":"a","named":[]})",
         "ERR invalid type: sequence, expected a map at line 1 column 27",
         "ERR invalid type: sequence, expected a map"},
        {"map for a sequence", R"({"id":1,"name":"a","tags":{}})",
         "ERR invalid type: map, expected a sequence at line 1 column 26",
         "ERR invalid type: map, expected a sequence"},
        {"null for a set", R"({"id":1,"name":"a","tags":null})",
         "ERR invalid type: null, expected a sequence at line 1 column 30",
         "ERR invalid type: null, expected a sequence"},
        {"integer in a string set", R"({"id":1,"name":"a","tags":["x",2]})",
         "ERR invalid type: integer `2`, expected a string at line 1 column 32",
         "ERR invalid type: integer `2`, expected a string"},
        {"a type error comes before a later syntax error", R"({"id":true, ])",
         "ERR invalid type: boolean `true`, expected u64 at line 1 column 10",
         "PARSE key must be a string at line 1 column 13"},
        {"unknown members are still checked", R"({"id":1,"name":"a","zz":[1,]})",
         "ERR expected value at line 1 column 28", "PARSE trailing comma at line 1 column 28"},
        {"short form", R"([1,"a"])", ok_a, "same"},
        {"short form with nested short forms", R"([2,"b",[["h",1]],{},["t"],["p",2,"l"]])",
         "OK {\"id\":2,\"name\":\"b\",\"ports\":[{\"host\":\"h\",\"port\":1}],\"named\":{},\"tags\":[\"t\"],"
         "\"primary\":{\"host\":\"p\",\"port\":2,\"label\":\"l\"},\"delta\":0,\"ratio\":0.0,\"enabled\":"
         "false,"
         "\"extra\":null,\"note\":\"none\"}",
         "same"},
        {"short form too short", R"([1])",
         "ERR invalid length 1, expected struct Service with 11 elements at line 1 column 3",
         "ERR invalid length 1, expected struct Service with 11 elements"},
        {"empty short form", R"( [ ] )",
         "ERR invalid length 0, expected struct Service with 11 elements at line 1 column 4",
         "ERR invalid length 0, expected struct Service with 11 elements"},
        {"short form too long", R"([1,"a",[],{},[],null,0,0,false,null,"n",5])",
         "ERR trailing characters at line 1 column 41",
         "ERR invalid length 12, expected fewer elements in array"},
        {"nested short form too short", R"({"id":1,"name":"a","primary":["h"]})",
         "ERR invalid length 1, expected struct Port with 3 elements at line 1 column 34",
         "ERR invalid length 1, expected struct Port with 3 elements"},
        {"string at the top", R"("x")",
         "ERR invalid type: string \"x\", expected struct Service at line 1 column 3",
         "ERR invalid type: string \"x\", expected struct Service"},
        {"string quoted in debug form", "\"a\\\"\\n\\u00e9\\u0301\"",
         "ERR invalid type: string \"a\\\"\\n\xC3\xA9\\u{301}\", expected struct Service at line 1 column 19",
         "ERR invalid type: string \"a\\\"\\n\xC3\xA9\\u{301}\", expected struct Service"},
        {"float at the top", "-0",
         "ERR invalid type: floating point `-0`, expected struct Service at line 1 column 2",
         "ERR invalid type: floating point `-0`, expected struct Service"},
        {"big integer at the top", "18446744073709551616",
         "ERR invalid type: floating point `18446744073709552000`, expected struct Service at line 1 column "
         "20",
         "ERR invalid type: floating point `18446744073709552000`, expected struct Service"},
        {"boolean at the top", "false",
         "ERR invalid type: boolean `false`, expected struct Service at line 1 column 5",
         "ERR invalid type: boolean `false`, expected struct Service"},
        {"nothing", "", "ERR EOF while parsing a value at line 1 column 0",
         "PARSE EOF while parsing a value at line 1 column 0"},
        {"trailing text", R"({"id":1,"name":"a"} ,)", "ERR trailing characters at line 1 column 21",
         "PARSE trailing characters at line 1 column 21"},
        {"syntax error inside a record", R"({"id":1 "name":"a"})",
         "ERR expected `,` or `}` at line 1 column 9", "PARSE expected `,` or `}` at line 1 column 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_text(c.input), c.text_result);
        // "same" is replaced by the text result, so only differing expectations are spelled out.
        EXPECT_EQ(from_value(c.input), c.value_result == "same" ? c.text_result : c.value_result);
    }
}

TEST(JsonRecord, SkippedMembersHaveNoDepthLimitDecodedMembersDo) {
    // The middle holds a number too large for a double and a lone surrogate, both errors if read
    // as values, under 200 levels of nesting.
    const std::string nested = std::string(200, '[') + "{\"k\":[1e999,\"\\ud800\"]}" + std::string(200, ']');
    // An unknown member is skipped whatever its depth, and its values are not decoded.
    auto skipped = decode<Service>(R"({"id":1,"zz":)" + nested + R"(,"name":"a","big":1e999})");
    // The skip accepts the content that parse() would reject, and decoding goes on with the later
    // members.
    ASSERT_TRUE(skipped) << skipped.error().display();
    EXPECT_EQ(skipped->name, "a");
    // A required member missing after such a member is still reported as missing.
    std::string missing = R"({"id":1,"zz":)" + nested + "}";
    // The missing member is reported at the final brace, which is the input's last byte, so its
    // column equals the input size.
    EXPECT_EQ(decode<Service>(missing).error().display(),
              "missing field `name` at line 1 column " + std::to_string(missing.size()));
    // Skipped members are still checked for their syntax.
    struct SyntaxCase {
        const char* name;
        std::string input;
        std::string error;
    } cases[] = {
        {"unclosed", R"({"id":1,"name":"a","zz":)" + std::string(200, '['),
         "EOF while parsing a list at line 1 column 224"},
        {"bad escape", R"({"zz":"\x","id":1})", "invalid escape at line 1 column 9"},
        {"short escape", R"({"zz":"\u12"})", "invalid escape at line 1 column 12"},
        {"number without digits", R"({"zz":-})", "invalid number at line 1 column 8"},
        {"fraction without digits", R"({"zz":1.})", "invalid number at line 1 column 9"},
        {"leading zero", R"({"zz":01})", "invalid number at line 1 column 8"},
        {"exponent without digits", R"({"zz":1e+})", "invalid number at line 1 column 10"},
        {"key not a string", R"({"zz":{1:2}})", "key must be a string at line 1 column 8"},
        {"missing colon", R"({"zz":{"a" 2}})", "expected `:` at line 1 column 12"},
        {"missing comma", R"({"zz":[1 2]})", "expected `,` or `]` at line 1 column 10"},
        {"control character", "{\"zz\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode<Service>(c.input);
        // Each input must fail on its syntax even though the member it is in is skipped.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
    }
    // The limit of 128 levels (the record is one of them) holds for every member that is decoded
    // and for the generic value reader.
    std::string deep_value =
        R"({"id":1,"name":"a","extra":)" + std::string(127, '[') + std::string(127, ']') + "}";
    // The record is level 1 and the 127 brackets bring it to 128, the limit itself.
    EXPECT_TRUE(decode<Service>(deep_value));
    std::string deeper_value = R"({"id":1,"name":"a","extra":)" + std::string(200, '[');
    // The prefix is 27 bytes, so bracket n is at column 27+n. The 128th bracket, at column 155,
    // would make level 129.
    EXPECT_EQ(decode<Service>(deeper_value).error().display(),
              "recursion limit exceeded at line 1 column 155");
    // The same text that skipping accepted fails in the generic reader at its 129th '['.
    EXPECT_EQ(parse(nested).error().display(), "recursion limit exceeded at line 1 column 129");
}

// The short form's "invalid length" names how many values were given, also when an optional member
// stands between them and the missing required one.
struct Gap {
    uint64_t a = 0;
    std::optional<uint64_t> b;
    uint64_t c = 0;
};

// The optional b sits between the two required members, so a short form can run out past an
// optional member.
const Record<Gap>& json_record(const Gap*) {
    static const Record<Gap> r{"Gap",
                               {required<&Gap::a>("a"), optional<&Gap::b>("b"), required<&Gap::c>("c")}};
    return r;
}

TEST(JsonRecord, ShortFormLengthErrorNamesTheValuesGiven) {
    // "[1]" gives one value and the count names 1, whichever required member is missing next.
    EXPECT_EQ(decode<Gap>("[1]").error().display(),
              "invalid length 1, expected struct Gap with 3 elements at line 1 column 3");
    EXPECT_EQ(decode_value<Gap>(parse("[1]").value()).error().display(),
              "invalid length 1, expected struct Gap with 3 elements");
    // Two values cover a and the optional b, and the count names 2. Column 5 is the closing
    // bracket.
    EXPECT_EQ(decode<Gap>("[1,2]").error().display(),
              "invalid length 2, expected struct Gap with 3 elements at line 1 column 5");
}

TEST(JsonRecord, OtherTopLevelTypes) {
    // A map keeps the last value of a repeated key and raises no duplicate error, unlike a record
    // member.
    auto m = decode<std::map<std::string, uint32_t>>(R"({"b":2,"a":1,"b":3})");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (std::map<std::string, uint32_t>{{"a", 1}, {"b", 3}}));
    // 4294967296 is 2^32, one past u32. Its last digit is column 13.
    EXPECT_EQ(decode<std::vector<uint32_t>>("[1,4294967296]").error().display(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 13");
    // A null decodes to an empty optional.
    EXPECT_EQ(decode<std::optional<std::string>>("null").value(), std::nullopt);
    // 256 is one past the u8 range and is reported at its last digit.
    EXPECT_EQ(decode<uint8_t>("256").error().display(),
              "invalid value: integer `256`, expected u8 at line 1 column 3");
}

}  // namespace
}  // namespace quarn::json

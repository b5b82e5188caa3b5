// The release records: the reference decoding table (messages and positions), encodings byte for
// byte against Python's json.dumps, omission rules and round trips.
#include "vek-daemon/src/release.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// Encodes any record with the default Writer style, which the tests show to be compact; pretty
// output needs Style::Pretty.
std::string compact(const auto& record) {
    std::string out;
    json::Writer w(out);
    write_json(w, record);
    return out;
}

// Renders a keys file as text for table comparison. It walks keys and revoked in their container
// order, which the table shows collapses duplicate revoked entries. The channel is quoted so an
// empty channel reads differently from an absent one.
std::string keys_summary(const ReleaseKeysFile& f) {
    std::string s = "keys{";
    for (const auto& [k, v] : f.keys) s += k + "=" + v + ";";
    s += "} revoked{";
    for (const auto& r : f.revoked) s += r + ";";
    return s + "} channel " + (f.channel ? "\"" + *f.channel + "\"" : "none");
}

// Prefixes OK or ERR, so success and failure rows compare as single strings.
template <class T, class Show>
std::string show(const Result<T, std::string>& r, Show show_ok) {
    return r ? "OK " + show_ok(*r) : "ERR " + r.error();
}

// Dispatches on the record name; any other name returns a marker that no row expects.
std::string decode_as(std::string_view record, std::string_view text) {
    auto c = [](const auto& v) { return compact(v); };
    if (record == "SignedRelease") return show(decode_signed_release(text), c);
    if (record == "SignedUpdateSet") return show(decode_signed_update_set(text), c);
    if (record == "ReleaseMetadata") return show(decode_release_metadata(text), c);
    if (record == "UpdateSetMetadata") return show(decode_update_set_metadata(text), c);
    if (record == "ReleaseKeysFile") return show(decode_release_keys_file(text), keys_summary);
    return "no such record";
}

// A complete ReleaseMetadata in table order, with one member's value replaced.
std::string release_metadata(std::string_view member, std::string_view value) {
    // Members in table order with minimal values. product_version is not in the list and is
    // appended only when it is the member being replaced. Any other unknown member, the empty one
    // included, yields all defaults. Example: ("version", "-1") puts -1 at columns 12 and 13,
    // hence the error at column 13.
    const char* names[] = {"version",         "channel",           "expires_at_ms",      "key_id",
                           "artifact_sha256", "brain_ipc_version", "broker_resource_abi"};
    const char* values[] = {"1", "\"s\"", "1", "\"k\"", "\"x\"", "1", "1"};
    std::string s = "{";
    for (size_t i = 0; i < std::size(names); ++i) {
        if (i) s += ",";
        s += std::string("\"") + names[i] + "\":" + (member == names[i] ? std::string(value) : values[i]);
    }
    // Appended last, after broker_resource_abi, so its error column counts the whole preceding
    // text.
    if (member == "product_version") s += ",\"product_version\":" + std::string(value);
    return s + "}";
}

// Replaces the first occurrence only; the pattern must occur, since replace throws
// std::out_of_range when find returns npos.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
    return s.replace(s.find(from), from.size(), to);
}

// The common opening of update-set rows, left unclosed so each row appends its own members.
const std::string kSetHead = R"({"version":1,"channel":"s","expires_at_ms":1,"key_id":"k")";
// The compact re-encoding of the default metadata: product_version is added because an absent one
// decodes to empty and is always written back.
const std::string kMetaOk =
    R"({"version":1,"channel":"s","expires_at_ms":1,"key_id":"k","artifact_sha256":"x","brain_ipc_version":1,"broker_resource_abi":1,"product_version":""})";
// An empty artifact map with provenance and docs absent, so both are left out of the output.
const std::string kSetOk =
    R"({"version":1,"channel":"s","expires_at_ms":1,"key_id":"k","artifacts":{},"product_version":""})";

// Each row decodes one text as the named record. A success compares as OK with the compact
// re-encoding, a failure as ERR with the message and position. Lines count from 1, and the column
// is the last character read when the error is found. `{"metadata_json":"a"}` is 21 characters, so
// the missing field is reported at column 21; empty input reports column 0.
TEST(ReleaseRecords, ReferenceDecodingTable) {
    struct Row {
        const char* record;
        // A std::string so rows can be assembled from the helpers and constants.
        std::string input;
        std::string want;
    };
    // Struct members may not repeat, but repeated map keys (keys, artifacts) keep the last value.
    // Arrays decode by position: seven ReleaseMetadata elements succeed with product_version
    // defaulted, six report the full count of eight, and too many give trailing characters. An
    // integer past u64 is reported as the float it rounds to: 18446744073709551616 shows as
    // 18446744073709552000 at column 31 (11 + 20). A leading byte-order mark is rejected, and
    // "provenance":[] decodes as an empty provenance.
    const Row rows[] = {
        // SignedRelease
        {"SignedRelease", R"({"metadata_json":"a","metadata_json":"b","signature_hex":"c"})",
         "ERR duplicate field `metadata_json` at line 1 column 36"},
        {"SignedRelease", R"({"metadata_json":"a"})",
         "ERR missing field `signature_hex` at line 1 column 21"},
        {"SignedRelease", "{\n  \"metadata_json\": \"a\"\n}",
         "ERR missing field `signature_hex` at line 3 column 1"},
        {"SignedRelease", R"(["a"])",
         "ERR invalid length 1, expected struct SignedRelease with 2 elements at line 1 column 5"},
        // Unknown members are skipped, not decoded: a number out of range and a member 200 levels
        // deep are as if absent, and a required member missing after them is still missing.
        {"SignedRelease", R"({"metadata_json":"a","signature_hex":"b","n":1e999})",
         R"(OK {"metadata_json":"a","signature_hex":"b"})"},
        {"SignedRelease",
         R"({"metadata_json":"a","deep":)" + std::string(200, '[') + std::string(200, ']') +
             R"(,"signature_hex":"b"})",
         R"(OK {"metadata_json":"a","signature_hex":"b"})"},
        {"SignedRelease", R"({"metadata_json":"a","n":1e999})",
         "ERR missing field `signature_hex` at line 1 column 31"},
        {"SignedRelease", R"({"metadata_json":"\ud800","signature_hex":"b"})",
         "ERR unexpected end of hex escape at line 1 column 25"},
        {"SignedRelease", R"(["a","b"])", R"(OK {"metadata_json":"a","signature_hex":"b"})"},
        {"SignedRelease", R"(["a","b","c"])", "ERR trailing characters at line 1 column 10"},
        {"SignedRelease", R"("abc")",
         "ERR invalid type: string \"abc\", expected struct SignedRelease at line 1 column 5"},
        {"SignedRelease", "null", "ERR invalid type: null, expected struct SignedRelease at line 1 column 4"},
        {"SignedRelease", "12",
         "ERR invalid type: integer `12`, expected struct SignedRelease at line 1 column 2"},
        {"SignedRelease", R"({"metadata_json":1,"signature_hex":"c"})",
         "ERR invalid type: integer `1`, expected a string at line 1 column 18"},
        {"SignedRelease", R"({"metadata_json":[1],"signature_hex":"c"})",
         "ERR invalid type: sequence, expected a string at line 1 column 17"},
        {"SignedRelease", R"({"metadata_json":{"x":1},"signature_hex":"c"})",
         "ERR invalid type: map, expected a string at line 1 column 17"},
        {"SignedRelease", R"({"metadata_json":null,"signature_hex":"c"})",
         "ERR invalid type: null, expected a string at line 1 column 21"},
        {"SignedRelease", R"({"metadata_json":"a\nb","signature_hex":true})",
         "ERR invalid type: boolean `true`, expected a string at line 1 column 44"},
        {"SignedRelease", R"({"metadata_json":"a","signature_hex":"b","extra":{"deep":[1,2,{"x":null}]}})",
         R"(OK {"metadata_json":"a","signature_hex":"b"})"},
        {"SignedRelease", R"({"metadata_json":"a","signature_hex":"b"} x)",
         "ERR trailing characters at line 1 column 43"},
        {"SignedRelease", R"({"metadata_json":"a","signature_hex":"b"}  )",
         R"(OK {"metadata_json":"a","signature_hex":"b"})"},
        {"SignedRelease", "", "ERR EOF while parsing a value at line 1 column 0"},
        {"SignedRelease", "\xEF\xBB\xBF{}", "ERR expected value at line 1 column 1"},
        {"SignedRelease", "{\"metadata_json\":\"\xC3\xA9\\u0001\",\"signature_hex\":5}",
         "ERR invalid type: integer `5`, expected a string at line 1 column 45"},
        // ReleaseMetadata
        {"ReleaseMetadata", release_metadata("version", "-1"),
         "ERR invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {"ReleaseMetadata", release_metadata("version", "1.5"),
         "ERR invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
        {"ReleaseMetadata", release_metadata("version", "18446744073709551616"),
         "ERR invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 31"},
        {"ReleaseMetadata", release_metadata("version", "18446744073709551615"),
         "OK " + replaced(kMetaOk, "\"version\":1", "\"version\":18446744073709551615")},
        {"ReleaseMetadata", release_metadata("version", "1e2"),
         "ERR invalid type: floating point `100`, expected u64 at line 1 column 14"},
        {"ReleaseMetadata", release_metadata("version", "-0"),
         "ERR invalid type: floating point `-0`, expected u64 at line 1 column 13"},
        {"ReleaseMetadata", release_metadata("brain_ipc_version", "4294967296"),
         "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 110"},
        {"ReleaseMetadata", release_metadata("brain_ipc_version", "4294967295"),
         "OK " + replaced(kMetaOk, "\"brain_ipc_version\":1", "\"brain_ipc_version\":4294967295")},
        {"ReleaseMetadata", release_metadata("product_version", "null"),
         "ERR invalid type: null, expected a string at line 1 column 148"},
        {"ReleaseMetadata", release_metadata("", ""), "OK " + kMetaOk},
        {"ReleaseMetadata", R"({"version":1,"channel":"s","expires_at_ms":1})",
         "ERR missing field `key_id` at line 1 column 45"},
        {"ReleaseMetadata", R"([1,"s",1,"k","x",1,1])", "OK " + kMetaOk},
        {"ReleaseMetadata", R"([1,"s",1,"k","x",1])",
         "ERR invalid length 6, expected struct ReleaseMetadata with 8 elements at line 1 column 19"},
        {"ReleaseMetadata", R"([1,"s",1,"k","x",1,1,"pv","extra"])",
         "ERR trailing characters at line 1 column 27"},
        // UpdateSetMetadata
        {"UpdateSetMetadata", kSetHead + "}", "ERR missing field `artifacts` at line 1 column 58"},
        {"UpdateSetMetadata", kSetHead + R"(,"artifacts":{}})", "OK " + kSetOk},
        {"UpdateSetMetadata",
         kSetHead +
             R"(,"artifacts":{"b":{"artifact_sha256":"1","brain_ipc_version":1,"broker_resource_abi":1,"asset_name":null},)"
             R"("a":["2",1,1]},"provenance":null,"docs":null})",
         "OK " + kSetHead +
             R"(,"artifacts":{"a":{"artifact_sha256":"2","brain_ipc_version":1,"broker_resource_abi":1},)"
             R"("b":{"artifact_sha256":"1","brain_ipc_version":1,"broker_resource_abi":1}},"product_version":""})"},
        {"UpdateSetMetadata",
         kSetHead +
             R"(,"artifacts":{"a":{"artifact_sha256":"1","brain_ipc_version":1,"broker_resource_abi":1},)"
             R"("a":{"artifact_sha256":"2","brain_ipc_version":1,"broker_resource_abi":1}}})",
         "OK " + kSetHead +
             R"(,"artifacts":{"a":{"artifact_sha256":"2","brain_ipc_version":1,"broker_resource_abi":1}},"product_version":""})"},
        {"UpdateSetMetadata",
         kSetHead + R"(,"artifacts":{"a":{"brain_ipc_version":1,"broker_resource_abi":1}}})",
         "ERR missing field `artifact_sha256` at line 1 column 122"},
        {"UpdateSetMetadata", kSetHead + R"(,"artifacts":null})",
         "ERR invalid type: null, expected a map at line 1 column 74"},
        {"UpdateSetMetadata", kSetHead + R"(,"artifacts":[]})",
         "ERR invalid type: sequence, expected a map at line 1 column 70"},
        {"UpdateSetMetadata", kSetHead + R"(,"artifacts":{},"provenance":[]})",
         "OK " + kSetHead + R"(,"artifacts":{},"provenance":{},"product_version":""})"},
        {"UpdateSetMetadata", kSetHead + R"(,"artifacts":{},"provenance":{"git_dirty":"yes"}})",
         "ERR invalid type: string \"yes\", expected a boolean at line 1 column 104"},
        {"UpdateSetMetadata", R"([1,"s",1,"k",{}])", "OK " + kSetOk},
        {"UpdateSetMetadata", R"([1,"s",1,"k"])",
         "ERR invalid length 4, expected struct UpdateSetMetadata with 8 elements at line 1 column 13"},
        {"UpdateSetMetadata", kSetHead + R"(,"artifacts":{},"docs":{"asset_name":"d"}})",
         "ERR missing field `sha256` at line 1 column 98"},
        // ReleaseKeysFile
        {"ReleaseKeysFile", R"({"revoked":["a","a","b"],"channel":null})",
         "OK keys{} revoked{a;b;} channel none"},
        {"ReleaseKeysFile", "{}", "OK keys{} revoked{} channel none"},
        {"ReleaseKeysFile", "[]", "OK keys{} revoked{} channel none"},
        {"ReleaseKeysFile", R"({"keys":{"k":1}})",
         "ERR invalid type: integer `1`, expected a string at line 1 column 14"},
        {"ReleaseKeysFile", R"({"keys":null})", "ERR invalid type: null, expected a map at line 1 column 12"},
        {"ReleaseKeysFile", R"({"revoked":null})",
         "ERR invalid type: null, expected a sequence at line 1 column 15"},
        {"ReleaseKeysFile", R"({"revoked":["a",1]})",
         "ERR invalid type: integer `1`, expected a string at line 1 column 17"},
        {"ReleaseKeysFile", R"({"channel":5})",
         "ERR invalid type: integer `5`, expected a string at line 1 column 12"},
        {"ReleaseKeysFile", R"({"channel":""})", "OK keys{} revoked{} channel \"\""},
        {"ReleaseKeysFile", R"({"keys":{"k":"a","k":"b"}})", "OK keys{k=b;} revoked{} channel none"},
        {"ReleaseKeysFile", R"([{},[],null,1])", "ERR trailing characters at line 1 column 13"},
        {"ReleaseKeysFile", R"([{"k":"v"},["r"],"debug"])", "OK keys{k=v;} revoked{r;} channel \"debug\""},
        // SignedUpdateSet
        {"SignedUpdateSet", R"({"signature_hex":"s","metadata_json":"m"})",
         R"(OK {"metadata_json":"m","signature_hex":"s"})"},
        {"SignedUpdateSet", "[]",
         "ERR invalid length 0, expected struct SignedUpdateSet with 2 elements at line 1 column 2"},
    };
    // The trace names the record and input, so a failing row can be found among the others.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.record) + " " + row.input);
        EXPECT_EQ(decode_as(row.record, row.input), row.want);
    }
}

TEST(ReleaseRecords, DecodingAParsedValueGivesTheMessageWithoutPosition) {
    struct Row {
        std::string input;
        std::string want;
    };
    const Row rows[] = {
        {R"({"metadata_json":"a"})", "missing field `signature_hex`"},
        {R"(["a"])", "invalid length 1, expected struct SignedRelease with 2 elements"},
        {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
        {R"("abc")", "invalid type: string \"abc\", expected struct SignedRelease"},
        {R"({"metadata_json":1.5,"signature_hex":"c"})",
         "invalid type: floating point `1.5`, expected a string"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        // Every input is valid JSON; only the decode step fails.
        auto v = json::parse(row.input);
        ASSERT_TRUE(v);
        auto r = json::decode_value<SignedRelease>(*v);
        ASSERT_FALSE(r);
        // Error equality covers message, line and column.
        EXPECT_EQ(r.error(), (json::Error{row.want, 0, 0}));
        EXPECT_EQ(r.error().display(), row.want);
    }
    // A four-element positional artifact fills asset_name from its last element.
    auto v = json::parse(
        R"({"version":1,"channel":"s","expires_at_ms":1,"key_id":"k","artifacts":{"p":["x",1,1,"n"]}})");
    auto m = json::decode_value<UpdateSetMetadata>(*v);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->artifacts.at("p").asset_name, "n");
}

// Outputs of Python's json.dumps on the same values (compact: separators=(',', ':'); pretty: indent=2;
// both ensure_ascii=False), members in declaration order.
TEST(ReleaseRecords, EncodingsMatchPython) {
    // The channel holds a newline, U+0001, DEL, a two-byte character, a slash, a quote and a
    // backslash, covering each escaping rule at once.
    ReleaseMetadata rm{7, "a\nb\x01\x7f\xC3\xA9/\"\\", 1, "k", "x", 1, 1, ""};
    // Only the newline, the control character, the quote and the backslash are escaped. DEL and
    // the non-ASCII bytes stay raw, as with ensure_ascii=False, and the slash is not escaped.
    const std::string rm_compact =
        "{\"version\":7,\"channel\":\"a\\nb\\u0001\x7f\xC3\xA9/"
        "\\\"\\\\\",\"expires_at_ms\":1,\"key_id\":\"k\","
        "\"artifact_sha256\":\"x\",\"brain_ipc_version\":1,\"broker_resource_abi\":1,\"product_version\":"
        "\"\"}";
    EXPECT_EQ(encode_release_metadata(rm), rm_compact);
    // Compact output never breaks lines, since the newline inside the string is escaped.
    EXPECT_EQ(encode_release_metadata(rm).find('\n'), std::string::npos);

    // Inserted Linux first, the artifacts are still written Windows first, because the map is
    // ordered by key.
    UpdateSetMetadata full;
    full.version = UINT64_MAX;
    full.channel = "debug";
    full.expires_at_ms = 1700000000000;
    full.key_id = "dev-debug-2026";
    // A zero brain_ipc_version is still written; only the optional asset_name is left out when
    // unset.
    full.artifacts["x86_64-unknown-linux-gnu"] = {"cd", 0, 1, std::nullopt};
    full.artifacts["x86_64-pc-windows-msvc"] = {"ab", 1, UINT32_MAX, "vek.exe"};
    full.provenance = UpdateSetProvenance{"0123abc", true, "lab-1", 1699999999999};
    full.product_version = "1.2.3";
    full.docs = UpdateDocsMetadata{"docs.tar.gz", "ef"};
    EXPECT_EQ(
        encode_update_set_metadata(full),
        R"({"version":18446744073709551615,"channel":"debug","expires_at_ms":1700000000000,"key_id":"dev-debug-2026",)"
        R"("artifacts":{"x86_64-pc-windows-msvc":{"artifact_sha256":"ab","brain_ipc_version":1,"broker_resource_abi":4294967295,"asset_name":"vek.exe"},)"
        R"("x86_64-unknown-linux-gnu":{"artifact_sha256":"cd","brain_ipc_version":0,"broker_resource_abi":1}},)"
        R"("provenance":{"git_commit":"0123abc","git_dirty":true,"build_host":"lab-1","build_timestamp_ms":1699999999999},)"
        R"("product_version":"1.2.3","docs":{"asset_name":"docs.tar.gz","sha256":"ef"}})");

    // An engaged but empty provenance is written as {}; after reset the member disappears, and
    // absent docs are never written.
    UpdateSetMetadata bare{2, "stable", 0, "k", {}, UpdateSetProvenance{}, "", std::nullopt};
    EXPECT_EQ(
        encode_update_set_metadata(bare),
        R"({"version":2,"channel":"stable","expires_at_ms":0,"key_id":"k","artifacts":{},"provenance":{},"product_version":""})");
    bare.provenance.reset();
    EXPECT_EQ(
        encode_update_set_metadata(bare),
        R"({"version":2,"channel":"stable","expires_at_ms":0,"key_id":"k","artifacts":{},"product_version":""})");

    // Pretty style indents by two spaces with ": " after keys, while the empty provenance object
    // stays as {} on one line.
    UpdateSetMetadata two{3, "s", 5, "k", {}, UpdateSetProvenance{}, "", std::nullopt};
    two.artifacts["x86_64-unknown-linux-gnu"] = {"2", 1, 1, std::nullopt};
    two.artifacts["x86_64-pc-windows-msvc"] = {"1", 1, 1, std::nullopt};
    std::string pretty;
    json::Writer pw(pretty, json::Writer::Style::Pretty);
    write_json(pw, two);
    EXPECT_EQ(pretty,
              "{\n  \"version\": 3,\n  \"channel\": \"s\",\n  \"expires_at_ms\": 5,\n  \"key_id\": \"k\",\n"
              "  \"artifacts\": {\n    \"x86_64-pc-windows-msvc\": {\n      \"artifact_sha256\": \"1\",\n"
              "      \"brain_ipc_version\": 1,\n      \"broker_resource_abi\": 1\n    },\n"
              "    \"x86_64-unknown-linux-gnu\": {\n      \"artifact_sha256\": \"2\",\n      "
              "\"brain_ipc_version\": 1,\n"
              "      \"broker_resource_abi\": 1\n    }\n  },\n  \"provenance\": {},\n  \"product_version\": "
              "\"\"\n}");

    const std::string sig(128, '0');
    // The envelope is pretty, and metadata_json holds the compact text as a string, so its escapes
    // are escaped again: \n becomes \\n and \" becomes \\\". DEL and the non-ASCII bytes stay raw.
    EXPECT_EQ(encode_signed_release({rm_compact, sig}),
              "{\n  \"metadata_json\": "
              "\"{\\\"version\\\":7,\\\"channel\\\":\\\"a\\\\nb\\\\u0001\x7f\xC3\xA9/\\\\\\\"\\\\\\\\\\\","
              "\\\"expires_at_ms\\\":1,\\\"key_id\\\":\\\"k\\\",\\\"artifact_sha256\\\":\\\"x\\\",\\\"brain_"
              "ipc_version\\\":1,"
              "\\\"broker_resource_abi\\\":1,\\\"product_version\\\":\\\"\\\"}\",\n  \"signature_hex\": \"" +
                  sig + "\"\n}");
    // The two members keep their declared order.
    EXPECT_EQ(encode_signed_update_set({"m", "s"}),
              "{\n  \"metadata_json\": \"m\",\n  \"signature_hex\": \"s\"\n}");

    // Keys were given as b then a, and revoked as y then x, yet both are written sorted; a present
    // channel comes last.
    EXPECT_EQ(encode_release_keys_file({{{"b", "2"}, {"a", "1"}}, {"y", "x"}, "debug"}),
              "{\n  \"keys\": {\n    \"a\": \"1\",\n    \"b\": \"2\"\n  },\n  \"revoked\": [\n    \"x\",\n   "
              " \"y\"\n  ],\n"
              "  \"channel\": \"debug\"\n}");
    // An empty file still writes keys and revoked as {} and [], but leaves the absent channel out.
    EXPECT_EQ(encode_release_keys_file({}), "{\n  \"keys\": {},\n  \"revoked\": []\n}");
}

TEST(ReleaseRecords, OmissionRules) {
    // An absent product_version reads as empty and is written back, last.
    auto m = decode_release_metadata(
        R"({"version":1,"channel":"s","expires_at_ms":1,"key_id":"k","artifact_sha256":"x","brain_ipc_version":1,"broker_resource_abi":1})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->product_version, "");
    // The defaulted product_version is written as the last member.
    EXPECT_TRUE(encode_release_metadata(*m).ends_with(",\"product_version\":\"\"}"));

    // A null asset_name reads as absent and is left out.
    auto s = decode_update_set_metadata(
        kSetHead +
        R"(,"artifacts":{"p":{"artifact_sha256":"a","brain_ipc_version":1,"broker_resource_abi":1,"asset_name":null}}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->artifacts.at("p").asset_name, std::nullopt);
    // A null asset_name decodes to nullopt and is left out, so null never survives a round trip.
    EXPECT_EQ(encode_update_set_metadata(*s).find("asset_name"), std::string::npos);

    // Provenance members are left out one by one.
    UpdateSetMetadata u{
        1, "s", 1, "k", {}, UpdateSetProvenance{std::nullopt, false, std::nullopt, 0}, "", std::nullopt};
    // The optional git_commit and build_host are left out, while git_dirty false and timestamp 0
    // are written because they are not optional.
    EXPECT_EQ(
        encode_update_set_metadata(u),
        kSetHead +
            R"(,"artifacts":{},"provenance":{"git_dirty":false,"build_timestamp_ms":0},"product_version":""})");
}

TEST(ReleaseRecords, RoundTrips) {
    // Extreme integers, an escaped channel and a multibyte key_id must survive encoding and
    // decoding.
    ReleaseMetadata rm{UINT64_MAX, "ch\n\"", 0, "k\xE2\x80\x94", "AB", UINT32_MAX, 0, "1.0.0-rc.1"};
    EXPECT_EQ(decode_release_metadata(encode_release_metadata(rm)).value(), rm);
    // An empty product_version encodes the same as the defaulted one and still compares equal
    // after decoding.
    rm.product_version = "";
    EXPECT_EQ(decode_release_metadata(encode_release_metadata(rm)).value(), rm);

    // Absent provenance stays absent through the round trip, while the empty provenance at the
    // later step comes back as an engaged empty value.
    UpdateSetMetadata us{9, "debug", 10, "k", {}, std::nullopt, "", std::nullopt};
    EXPECT_EQ(decode_update_set_metadata(encode_update_set_metadata(us)).value(), us);
    us.artifacts["b"] = {"1", 1, 2, "n"};
    us.artifacts["a"] = {"2", 3, 4, std::nullopt};
    us.provenance = UpdateSetProvenance{"c", true, "h", 5};
    us.docs = UpdateDocsMetadata{"d", "e"};
    us.product_version = "v";
    EXPECT_EQ(decode_update_set_metadata(encode_update_set_metadata(us)).value(), us);
    us.provenance = UpdateSetProvenance{};
    EXPECT_EQ(decode_update_set_metadata(encode_update_set_metadata(us)).value(), us);

    // The envelope holds encoded metadata as a string, so the nested escapes have to round trip
    // too.
    SignedRelease sr{encode_release_metadata(rm), std::string(128, 'a')};
    EXPECT_EQ(decode_signed_release(encode_signed_release(sr)).value(), sr);
    SignedUpdateSet ss{encode_update_set_metadata(us), std::string(128, 'f')};
    EXPECT_EQ(decode_signed_update_set(encode_signed_update_set(ss)).value(), ss);

    // An empty channel is kept distinct from an absent one through encoding and decoding.
    ReleaseKeysFile kf{{{"k1", "aa"}, {"k2", "bb"}}, {"r"}, ""};
    EXPECT_EQ(decode_release_keys_file(encode_release_keys_file(kf)).value(), kf);
}

}  // namespace
}  // namespace quarn

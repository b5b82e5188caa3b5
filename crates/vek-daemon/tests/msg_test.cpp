// The IPC messages: request payloads as written, the shared enumerations' readers, and one decoding
// table over every event and reply kind of the catalogue.
#include <gtest/gtest.h>

#include "vek-daemon/src/msg.hpp"

namespace quarn {
namespace {

// Returns the parsed value, or on bad JSON records a non-fatal failure showing the text and hands
// back a default json::Value, so one mistyped case fails the test without stopping the remaining
// rows. The event table shows such a default value decodes as null.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// The cases pin the exact compact text, so key order, omitted fields and always-written fields are
// all checked. Unset op_id, minter and a default lifetime are left out, while op_id 0 is still
// written. data_b64 and finish appear even when empty or false, and a null addr is written as
// null.
TEST(Requests, PayloadsAsWritten) {
    NetStreamOpenReq open;
    open.conn_id = 7;
    // Each variant starts as a copy of `open` or `send`, so it differs from the plain payload only
    // by the fields set after the copy.
    NetStreamOpenReq attributed = open;
    attributed.op_id = 12;
    attributed.minter = Minter::Cli;
    attributed.lifetime = StreamLifetime::ConnectionBound;
    NetStreamOpenReq op_zero = open;
    op_zero.op_id = 0;
    NetStreamSendReq send;
    send.stream_id = 3;
    NetStreamSendReq send_attributed = send;
    send_attributed.data_b64 = "AAE=";
    send_attributed.op_id = 5;
    send_attributed.minter = Minter::Wake;
    send_attributed.finish = true;
    NetDialReq dial;
    NetDialReq dial_addr;
    dial_addr.addr = parsed(R"({"id":"ab","addrs":["1.2.3.4:5"]})");
    dial_addr.minter = Minter::Legacy;
    // A name for SCOPED_TRACE, the value the writer produced, and the text that value must
    // serialise to.
    struct Case {
        const char* name;
        json::Value value;
        const char* text;
    };
    const Case cases[] = {
        {"durable open", to_value(open), R"({"conn_id":7})"},
        {"attributed connection-bound open", to_value(attributed),
         R"({"conn_id":7,"op_id":12,"minter":"cli","lifetime":"connection-bound"})"},
        {"op_id 0 is written", to_value(op_zero), R"({"conn_id":7,"op_id":0})"},
        {"empty data, finish false", to_value(send), R"({"stream_id":3,"data_b64":"","finish":false})"},
        {"attributed send", to_value(send_attributed),
         R"({"stream_id":3,"data_b64":"AAE=","op_id":5,"minter":"wake","finish":true})"},
        {"null addr", to_value(dial), R"({"addr":null})"},
        {"addr first, minter without op_id", to_value(dial_addr),
         R"({"addr":{"id":"ab","addrs":["1.2.3.4:5"]},"minter":"legacy"})"},
        {"subscribe", to_value(NetStreamSubscribeReq{3, 0}), R"({"stream_id":3,"from_seq":0})"},
        {"hello", to_value(Hello::make(Role::Brain)), R"({"protocol_version":1,"role":"brain"})"},
        {"broker hello", to_value(Hello::make(Role::Broker)), R"({"protocol_version":1,"role":"broker"})"},
    };
    // to_compact output is compared as a string, so a reordered key fails here even when the JSON
    // would be equal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::to_compact(c.value), c.text);
    }
    // The envelope kinds use hyphens, unlike reply kinds such as `viewer_evicted` in the catalogue
    // below.
    EXPECT_EQ(request_envelope(open).kind, "net-stream-open");
    EXPECT_EQ(request_envelope(send).kind, "net-stream-send");
    EXPECT_EQ(request_envelope(dial).kind, "net-dial");
    EXPECT_EQ(request_envelope(NetStreamSubscribeReq{}).kind, "net-stream-subscribe");
    // Casting 0..5 ties each enumerator's position to its text. Reordering the Minter enumerators
    // without updating this list breaks the test.
    const char* minters[] = {"legacy", "cli", "pump", "rc", "shell", "wake"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(minter_text(static_cast<Minter>(i)), minters[i]);
}

// The reader takes a bare string or a map with exactly one key whose value is null. Variant names
// match case-sensitively, and any other shape yields the error text shown. The expected column
// holds lifetime_text of a success or the error's display text.
TEST(StreamLifetime, Reader) {
    struct Case {
        const char* text;
        const char* expected;  // "durable", "connection-bound" or the error
    };
    // `{"durable":1}` fails as a non-unit value, not as an unknown name. `{}` and a two-key map
    // both fail the single-key rule.
    const Case cases[] = {
        {R"("durable")", "durable"},
        {R"("connection-bound")", "connection-bound"},
        {R"({"durable":null})", "durable"},
        {R"({"connection-bound":null})", "connection-bound"},
        {R"("Durable")", "unknown variant `Durable`, expected `durable` or `connection-bound`"},
        {R"({"durable":1})", "invalid type: integer `1`, expected unit variant"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"durable":null,"x":null})", "invalid value: map, expected map with a single key"},
        {R"({"Durable":null})", "unknown variant `Durable`, expected `durable` or `connection-bound`"},
        {"5", "invalid type: integer `5`, expected enum StreamLifetime"},
        {"null", "invalid type: null, expected enum StreamLifetime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto l = read_stream_lifetime(parsed(c.text));
        // Success and failure go through one comparison. A valid input must also round-trip
        // through lifetime_text to the same name.
        EXPECT_EQ(l ? std::string(lifetime_text(*l)) : l.error().display(), c.expected);
    }
    // Per the payload cases above, the default lifetime is the one the request writer omits, while
    // ConnectionBound is written out.
    EXPECT_TRUE(is_default_lifetime(StreamLifetime{}));
    EXPECT_FALSE(is_default_lifetime(StreamLifetime::ConnectionBound));
}

// The outcome is tagged by the `role` field inside the object, in any key position. `by` is
// required and kept only for busy_controlled; for viewer it is ignored and left empty. `role` also
// takes an integer index below 4, where 2 reads as busy_controlled and 3 as took_control. A
// sequence is rejected outright.
TEST(SubscribeOutcome, Reader) {
    using R = SubscribeOutcome::Role;
    struct Case {
        const char* text;
        std::optional<SubscribeOutcome> value;
        const char* error;
    };
    // Rows with a value must decode to exactly that outcome; rows with nullopt must fail with the
    // given text.
    const Case cases[] = {
        {R"({"role":"controller"})", SubscribeOutcome{R::Controller, ""}, ""},
        {R"({"role":"viewer","by":"x"})", SubscribeOutcome{R::Viewer, ""}, ""},
        {R"({"by":"alice","role":"busy_controlled"})", SubscribeOutcome{R::BusyControlled, "alice"}, ""},
        {R"({"role":"busy_controlled"})", std::nullopt, "missing field `by`"},
        {R"({"role":"busy_controlled","by":1})", std::nullopt,
         "invalid type: integer `1`, expected a string"},
        {R"({"role":2,"by":"bob"})", SubscribeOutcome{R::BusyControlled, "bob"}, ""},
        {R"({"role":3})", SubscribeOutcome{R::TookControl, ""}, ""},
        {R"({"role":4})", std::nullopt, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"session_id":1})", std::nullopt, "missing field `role`"},
        {R"({"role":"boss"})", std::nullopt,
         "unknown variant `boss`, expected one of `controller`, `viewer`, `busy_controlled`, `took_control`"},
        {R"({"role":null})", std::nullopt, "invalid type: null, expected variant identifier"},
        {R"(["viewer"])", std::nullopt,
         "invalid type: sequence, expected internally tagged enum SubscribeOutcome"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto o = read_subscribe_outcome(parsed(c.text));
        // ASSERT inside the loop ends the whole test at the first row whose success or failure is
        // wrong. That keeps *o or o.error() from being read on the wrong side.
        if (c.value) {
            ASSERT_TRUE(o) << o.error().display();
            EXPECT_EQ(*o, *c.value);
        } else {
            ASSERT_FALSE(o);
            EXPECT_EQ(o.error().display(), c.error);
        }
    }
}

// One row: a kind and its payload text (nullptr: no payload, which reads as null), and the decoded
// message or the error text.
struct EventCase {
    // The envelope kind string, matched against the catalogue by decode_message.
    const char* kind;
    // Raw JSON for the payload; nullptr builds the envelope with a default value instead of
    // parsing.
    const char* payload;
    // Set for rows that must decode; empty for rows that must fail.
    std::optional<DaemonMessage> value;
    // Expected display text of the decode error; empty when `value` is set.
    std::string error;
};

// Builds a row that must decode to `m`.
EventCase ok(const char* kind, const char* payload, DaemonMessage m) {
    return {kind, payload, std::move(m), ""};
}
// Builds a row that must fail with exactly `error`.
EventCase bad(const char* kind, const char* payload, std::string error) {
    return {kind, payload, std::nullopt, std::move(error)};
}

// Decodes every row through one envelope built from kind and payload. An absent payload goes in as
// a default json::Value, the same as the literal "null".
void run(const std::vector<EventCase>& cases) {
    for (const EventCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.payload ? c.payload : "(absent)"));
        Envelope e = Envelope::make(c.kind, c.payload ? parsed(c.payload) : json::Value());
        auto m = decode_message(e);
        if (c.value) {
            ASSERT_TRUE(m) << m.error().display();
            // Comparing alternative indexes first gives a readable failure when the wrong message
            // kind comes back, before the full equality check.
            EXPECT_EQ(m->index(), c.value->index());
            EXPECT_TRUE(*m == *c.value);
        } else {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().display(), c.error);
            // Errors from decoding an already parsed value carry no source position, so line stays
            // 0 for every failing row.
            EXPECT_EQ(m.error().line, 0u);  // decoded from a value: no position
        }
    }
}

// Fixes the catalogue's size and a few positions. Inserting or reordering a kind moves the index
// checks and trips this test.
TEST(Events, CatalogueOrderMatchesTheMessageAlternatives) {
    ASSERT_EQ(kMessageKinds.size(), 26u);
    EXPECT_EQ(kMessageKinds.front(), "output");
    EXPECT_EQ(kMessageKinds[11], "viewer_evicted");
    EXPECT_EQ(kMessageKinds.back(), "error");
    // The message variant has one more alternative than the catalogue has kinds. UnknownMessage,
    // which unlisted kinds decode to in the last test, is one of the alternatives.
    EXPECT_EQ(std::variant_size_v<DaemonMessage>, 27u);
}

// For each catalogue kind, the table has a valid payload, a missing required field and a mistyped
// field. Absent or null optional fields decode to nullopt or a zero or empty default. Unknown
// extra keys are ignored. net-dial-submitted accepts any payload at all, even none.
TEST(Events, EveryKindValidMissingAndWrongType) {
    // The same error text serves every u64 field given a quoted number.
    const std::string u64_got_string = "invalid type: string \"1\", expected u64";
    // Integer fields check their range exactly: pid fits up to 4294967295, size rows up to 65535,
    // and exit code covers the whole i32 range. Any JSON float is refused, even 1.0, which prints
    // as `1`. A number beyond u64, such as 18446744073709551616, is read as a float and refused as
    // a type error. So is 1e3. Negative values fail as invalid values. `subscribed` refuses the
    // array form, and `error` refuses a null or absent payload.
    run({
        ok("output", R"({"session_id":1,"seq":2,"data_b64":"AA=="})", OutputEvent{1, 2, "AA==", false}),
        bad("output", R"({"session_id":1,"seq":2})", "missing field `data_b64`"),
        bad("output", R"({"session_id":1,"seq":2,"data_b64":"","sync":1})",
            "invalid type: integer `1`, expected a boolean"),
        ok("spawn-conflict", R"({"session_id":7})", SpawnConflict{"", 7}),
        bad("spawn-conflict", R"({"endpoint":"x"})", "missing field `session_id`"),
        bad("spawn-conflict", R"({"session_id":"1"})", u64_got_string),
        ok("brought-up", R"({"outcome":"ok","admit":"a"})", BroughtUpReply{"ok", "", 0, "a"}),
        bad("brought-up", R"({"detail":"d"})", "missing field `outcome`"),
        bad("brought-up", R"({"outcome":"ok","detail":null})", "invalid type: null, expected a string"),
        ok("seal-ceremony-reply", R"({"outcome":"o","token":null})",
           SealCeremonyReply{"o", "", std::nullopt}),
        bad("seal-ceremony-reply", R"({})", "missing field `outcome`"),
        bad("seal-ceremony-reply", R"({"outcome":"o","token":5})",
            "invalid type: integer `5`, expected a string"),
        ok("seal-ceremony-open",
           R"({"session_id":1,"ceremony_id":2,"content_b64":"c","subnet":"s","offer_enroll":true})",
           SealCeremonyOpenEvent{1, 2, "c", "s", std::nullopt, std::nullopt, std::nullopt, true}),
        bad("seal-ceremony-open", R"({"session_id":1,"ceremony_id":2,"content_b64":"c"})",
            "missing field `subnet`"),
        bad("seal-ceremony-open", R"({"session_id":1,"ceremony_id":-2,"content_b64":"c","subnet":"s"})",
            "invalid value: integer `-2`, expected u64"),
        ok("seal-ceremony-result", R"([1,2,"done"])", SealCeremonyResultEvent{1, 2, "done", ""}),
        bad("seal-ceremony-result", R"([1,2])",
            "invalid length 2, expected struct SealCeremonyResultEvent with 4 elements"),
        bad("seal-ceremony-result", R"({"session_id":1,"ceremony_id":2,"outcome":false})",
            "invalid type: boolean `false`, expected a string"),
        ok("spawned", R"({"session_id":1,"pid":4294967295})", Spawned{1, 4294967295u}),
        bad("spawned", R"({"pid":1})", "missing field `session_id`"),
        bad("spawned", R"({"session_id":1,"pid":4294967296})",
            "invalid value: integer `4294967296`, expected u32"),
        ok("exit", R"({"session_id":1,"code":-1})", ExitEvent{1, -1}),
        ok("exit", R"({"session_id":1,"code":-2147483648})", ExitEvent{1, INT32_MIN}),
        ok("exit", R"({"session_id":1,"code":null})", ExitEvent{1, std::nullopt}),
        bad("exit", R"({"session_id":1,"code":2147483648})",
            "invalid value: integer `2147483648`, expected i32"),
        bad("exit", R"({"session_id":1,"code":-2147483649})",
            "invalid value: integer `-2147483649`, expected i32"),
        bad("exit", R"({"session_id":1,"code":1.0})", "invalid type: floating point `1`, expected i32"),
        bad("exit", R"({"code":1})", "missing field `session_id`"),
        ok("subscribed", R"({"session_id":5,"role":"viewer"})",
           SubscribedReply{5, std::nullopt, {SubscribeOutcome::Role::Viewer, ""}}),
        ok("subscribed", R"({"role":"busy_controlled","note":"n","by":"b","session_id":5})",
           SubscribedReply{5, "n", {SubscribeOutcome::Role::BusyControlled, "b"}}),
        bad("subscribed", R"([5,"viewer"])", "invalid type: sequence, expected struct SubscribedReply"),
        bad("subscribed", R"({"role":"viewer"})", "missing field `session_id`"),
        bad("subscribed", R"({"session_id":5})", "missing field `role`"),
        bad("subscribed", R"({"session_id":5,"role":"viewer","note":1})",
            "invalid type: integer `1`, expected a string"),
        ok("size", R"({"session_id":1,"rows":65535,"cols":0})", SizeEvent{1, 65535, 0}),
        bad("size", R"({"session_id":1,"rows":65536,"cols":0})",
            "invalid value: integer `65536`, expected u16"),
        bad("size", R"({"session_id":1,"rows":1})", "missing field `cols`"),
        ok("displaced", R"({"session_id":1,"by":"x"})", DisplacedEvent{1, "x"}),
        bad("displaced", R"({"session_id":1})", "missing field `by`"),
        bad("displaced", R"({"session_id":1,"by":[]})", "invalid type: sequence, expected a string"),
        ok("viewer_evicted", R"({"session_id":9})", ViewerEvictedEvent{9}),
        bad("viewer_evicted", R"({})", "missing field `session_id`"),
        bad("viewer_evicted", R"({"session_id":true})", "invalid type: boolean `true`, expected u64"),
        ok("applied", R"({"session_id":1,"op_id":2,"applied_now":true})", AppliedEvent{1, 2, true}),
        bad("applied", R"({"session_id":1})", "missing field `op_id`"),
        bad("applied", R"({"session_id":1,"op_id":2,"applied_now":null})",
            "invalid type: null, expected a boolean"),
        ok("net-status-reply", R"({"enabled":true,"addr":{"a":1},"stream_seats":4})",
           NetStatusReply{true, std::nullopt, parsed(R"({"a":1})"), 0, 0, 4}),
        bad("net-status-reply", R"({})", "missing field `enabled`"),
        bad("net-status-reply", R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"),
        ok("net-dialed", R"({"conn_id":1,"remote_id_hex":"ab"})",
           NetDialed{1, "ab", std::nullopt, false, json::Value()}),
        bad("net-dialed", R"({"conn_id":1})", "missing field `remote_id_hex`"),
        bad("net-dialed", R"({"conn_id":1,"remote_id_hex":"ab","op_id":"3"})",
            "invalid type: string \"3\", expected u64"),
        ok("net-dial-submitted", nullptr, NetDialSubmitted{}),
        ok("net-dial-submitted", "null", NetDialSubmitted{}),
        ok("net-dial-submitted", R"({"x":1})", NetDialSubmitted{}),
        ok("net-stream-opened", R"({"stream_id":1,"conn_id":2})", NetStreamOpened{1, 2, std::nullopt, false}),
        bad("net-stream-opened", R"({"stream_id":1})", "missing field `conn_id`"),
        bad("net-stream-opened", R"({"stream_id":1,"conn_id":2.5})",
            "invalid type: floating point `2.5`, expected u64"),
        ok("net-sent", R"({"stream_id":1,"op_id":0})", NetSent{1, 0, false}),
        bad("net-sent", R"({"stream_id":1})", "missing field `op_id`"),
        bad("net-sent", R"({"stream_id":1,"op_id":null})", "invalid type: null, expected u64"),
        ok("net-streams-reply", R"({})", NetStreamsReply{}),
        ok("net-streams-reply",
           R"({"streams":[{"stream_id":1,"conn_id":2,"remote_id_hex":"r","next_seq":3}]})",
           NetStreamsReply{{NetStreamInfo{1, 2, "r", 3, false, false, 0, StreamLifetime::Durable}}}),
        ok("net-streams-reply", R"({"streams":[[1,2,"r",3,true,true,9,{"connection-bound":null}]]})",
           NetStreamsReply{{NetStreamInfo{1, 2, "r", 3, true, true, 9, StreamLifetime::ConnectionBound}}}),
        bad("net-streams-reply",
            R"({"streams":[{"stream_id":1,"conn_id":2,"remote_id_hex":"r","next_seq":3},{"stream_id":1,"conn_id":2,"remote_id_hex":"r"}]})",
            "missing field `next_seq`"),
        bad("net-streams-reply",
            R"({"streams":[{"stream_id":1,"conn_id":2,"remote_id_hex":"r","next_seq":3,"lifetime":"Durable"}]})",
            "unknown variant `Durable`, expected `durable` or `connection-bound`"),
        bad("net-streams-reply", R"({"streams":{}})", "invalid type: map, expected a sequence"),
        ok("sessions-reply", R"({"sessions":[{"session_id":1,"pid":3}],"bringing_up":["a"]})",
           SessionsReply{{SessionInfo{1, "", 0, std::nullopt, 3u, "", 0}}, {"a"}}),
        bad("sessions-reply", R"({"sessions":[{"endpoint":"e"}]})", "missing field `session_id`"),
        bad("sessions-reply", R"({"bringing_up":[1]})", "invalid type: integer `1`, expected a string"),
        ok("pair-joined", R"({"ok":false,"class":"c","retry_after_secs":30})",
           PairJoinReply{false, "c", 30u, ""}),
        bad("pair-joined", R"({"class":"c"})", "missing field `ok`"),
        bad("pair-joined", R"({"ok":false,"retry_after_secs":-1})",
            "invalid value: integer `-1`, expected u64"),
        ok("met-member", R"({"session_id":1,"member_hex":"ff"})", MetMember{1, "ff"}),
        bad("met-member", R"({"session_id":1})", "missing field `member_hex`"),
        bad("met-member", R"({"session_id":1,"member_hex":null})", "invalid type: null, expected a string"),
        ok("net-stream-data", R"({"stream_id":1,"seq":0,"data_b64":""})", NetStreamData{1, 0, ""}),
        ok("net-stream-data", R"({"stream_id":1,"seq":18446744073709551615,"data_b64":"x"})",
           NetStreamData{1, UINT64_MAX, "x"}),
        bad("net-stream-data", R"({"stream_id":1,"seq":-1,"data_b64":""})",
            "invalid value: integer `-1`, expected u64"),
        bad("net-stream-data", R"({"stream_id":1,"seq":1.5,"data_b64":""})",
            "invalid type: floating point `1.5`, expected u64"),
        bad("net-stream-data", R"({"stream_id":1,"seq":1e3,"data_b64":""})",
            "invalid type: floating point `1000`, expected u64"),
        bad("net-stream-data", R"({"stream_id":1,"seq":18446744073709551616,"data_b64":""})",
            "invalid type: floating point `18446744073709552000`, expected u64"),
        bad("net-stream-data", R"({"stream_id":1,"seq":2})", "missing field `data_b64`"),
        ok("net-stream-eof", R"({"stream_id":4,"next_seq":9,"extra":true})", NetStreamEof{4, 9}),
        bad("net-stream-eof", R"({"stream_id":4})", "missing field `next_seq`"),
        bad("net-stream-eof", R"({"stream_id":4,"next_seq":"9"})",
            "invalid type: string \"9\", expected u64"),
        ok("net-presence-event", R"({"seq":1,"kind":"up","conn_id":2,"remote_id_hex":"r","reason":null})",
           NetPresenceEvent{1, "up", 2, "r", std::nullopt, json::Value()}),
        bad("net-presence-event", R"({"seq":1,"conn_id":2,"remote_id_hex":"r"})", "missing field `kind`"),
        bad("net-presence-event", R"({"seq":1,"kind":"up","conn_id":2,"remote_id_hex":"r","reason":3})",
            "invalid type: integer `3`, expected a string"),
        ok("error", R"({"message":"no such stream"})", ErrorEvent{"no such stream"}),
        ok("error", R"(["msg"])", ErrorEvent{"msg"}),
        bad("error", R"([])", "invalid length 0, expected struct ErrorEvent with 1 element"),
        bad("error", R"(["a","b"])", "invalid length 2, expected fewer elements in array"),
        bad("error", "null", "invalid type: null, expected struct ErrorEvent"),
        bad("error", nullptr, "invalid type: null, expected struct ErrorEvent"),
        bad("error", R"({"message":7})", "invalid type: integer `7`, expected a string"),
    });
}

// Structs also decode from a JSON array whose elements follow field order. Trailing optional
// elements may be left off, but too many are refused with "fewer elements". A bare scalar payload
// is refused with the struct's name.
TEST(Events, ArrayFormAndOtherShapes) {
    // net-dialed shows both sides of the array form: two elements fill the required fields, five
    // fill every field, and six are one too many.
    run({
        ok("spawn-conflict", R"(["x",7])", SpawnConflict{"x", 7}),
        bad("spawn-conflict", R"(["x"])", "invalid length 1, expected struct SpawnConflict with 2 elements"),
        ok("net-dialed", R"([1,"ab"])", NetDialed{1, "ab", std::nullopt, false, json::Value()}),
        ok("net-dialed", R"([1,"ab",null,true,[1]])", NetDialed{1, "ab", std::nullopt, true, parsed("[1]")}),
        bad("net-dialed", R"([1,"ab",null,true,null,6])",
            "invalid length 6, expected fewer elements in array"),
        bad("net-stream-eof", "5", "invalid type: integer `5`, expected struct NetStreamEof"),
        bad("net-sent", R"("x")", "invalid type: string \"x\", expected struct NetSent"),
        bad("output", "true", "invalid type: boolean `true`, expected struct OutputEvent"),
    });
}

// Kind matching is exact, byte for byte. A different case, underscores for hyphens, a trailing
// space, the empty kind and a request kind such as "hello" are all unlisted. None of them is an
// error; the payload is not inspected.
TEST(Events, KindsOutsideTheCatalogueComeBackWhole) {
    for (const char* kind : {"hello", "Output", "net_stream_data", "viewer-evicted", "", "error "}) {
        SCOPED_TRACE(kind);
        // The envelope's first field is set to 9 so the equality below also shows that field is
        // kept.
        Envelope e{9, kind, parsed(R"({"anything":[1,2]})")};
        auto m = decode_message(e);
        ASSERT_TRUE(m);
        ASSERT_TRUE(std::holds_alternative<UnknownMessage>(*m));
        // The whole envelope comes back unchanged, with its first field, kind and payload all
        // intact.
        EXPECT_EQ(std::get<UnknownMessage>(*m).envelope, e);
    }
}

}  // namespace
}  // namespace quarn

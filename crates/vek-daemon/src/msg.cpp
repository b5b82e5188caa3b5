/*
 * Turns the daemon's IPC messages into JSON and back. Envelopes are written member by member with
 * json::Writer and read through the Envelope record. Requests become json::Object values, with
 * optional members added only when set. Broker events are read through static json::Record tables,
 * one per type. decode_message matches the envelope's kind against a fixed catalogue of
 * name/reader pairs and runs the reader it finds; readers report problems by throwing through
 * json::detail::fail, and catching turns that throw into an Err. StreamLifetime and
 * SubscribeOutcome have hand-written readers because each accepts more than one shape on the wire.
 */
#include "vek-daemon/src/msg.hpp"

#include <array>
#include <utility>

namespace quarn {

namespace {

using json::Value;

// Raises errors the same way the JSON module's own readers do, so catching and Codec::read handle
// both kinds alike; [[noreturn]] lets the lambdas and readers below end on a fail call without a
// return.
[[noreturn]] void fail(std::string message) {
    json::detail::fail(std::move(message));
}

// Runs a reader that reports through json::detail::fail and returns its error as a value.
template <class T, class F>
Result<T, json::Error> catching(F f) {
    try {
        return f();
    } catch (json::detail::Failure& failure) {
        // Only json::detail::Failure is turned into a value: its error is moved into Err, and any
        // other exception type passes through to the caller untouched.
        return Err{std::move(failure.error)};
    }
}

}  // namespace

// ---- envelope and hello -----------------------------------------------------------------------------

Envelope Envelope::make(std::string_view kind, json::Value payload) {
    return Envelope{PROTOCOL_VERSION, std::string(kind), std::move(payload)};
}

const json::Record<Envelope>& json_record(const Envelope*) {
    // Built once on the first call and returned by reference for the rest of the program.
    // protocol_version and kind must be present; a missing payload leaves the member at its
    // default.
    static const json::Record<Envelope> r{"Envelope",
                                          {
                                              json::required<&Envelope::protocol_version>("protocol_version"),
                                              json::required<&Envelope::kind>("kind"),
                                              json::optional<&Envelope::payload>("payload"),
                                          }};
    return r;
}

std::string encode_envelope(const Envelope& e) {
    std::string out;
    // Starting capacity only; longer payloads grow the string as usual.
    out.reserve(128);
    json::Writer w(out);
    w.begin_object();
    w.key("protocol_version");
    w.u64(e.protocol_version);
    w.key("kind");
    w.string(e.kind);
    w.key("payload");
    // The payload is written even when it is null, so the encoded text always has exactly these
    // three members in this order.
    w.value(e.payload);
    w.end_object();
    return out;
}

Result<Envelope, json::Error> decode_envelope(std::string_view body) {
    // Passes kEnvelopeMaxDepth so deeper payloads are rejected while the frame body is parsed,
    // before any message reader sees them.
    return json::decode<Envelope>(body, kEnvelopeMaxDepth);
}

std::string_view role_text(Role r) {
    switch (r) {
        case Role::Broker:
            return "broker";
        case Role::Brain:
            return "brain";
    }
    // Reached only by a Role value outside the two enumerators, which is then written as "brain".
    return "brain";
}

json::Value to_value(const Hello& h) {
    // Members go out in this order, so Hello::make(Role::Broker) becomes
    // {"protocol_version":1,"role":"broker"}.
    return json::Object{{"protocol_version", Value::u64(h.protocol_version)},
                        {"role", Value(role_text(h.role))}};
}

Envelope hello_envelope(Role role) {
    return Envelope::make(kHelloKind, to_value(Hello::make(role)));
}

// ---- shared enumerations ----------------------------------------------------------------------------

std::string_view minter_text(Minter m) {
    switch (m) {
        case Minter::Legacy:
            return "legacy";
        case Minter::Cli:
            return "cli";
        case Minter::Pump:
            return "pump";
        case Minter::Rc:
            return "rc";
        case Minter::Shell:
            return "shell";
        case Minter::Wake:
            return "wake";
    }
    // Reached only by a Minter value outside the six enumerators, which is then written as
    // "legacy".
    return "legacy";
}

std::string_view lifetime_text(StreamLifetime l) {
    // Any value other than Durable, including an out-of-range one, is written as
    // "connection-bound".
    return l == StreamLifetime::Durable ? "durable" : "connection-bound";
}

namespace {

// Accepts two shapes: the bare name ("durable" becomes Durable) or a one-member object whose key
// is the name and whose value is null. The key is checked before the value, so {"x": 5} reports an
// unknown variant rather than a bad type, and {"durable": 1} fails with "expected unit variant".
StreamLifetime lifetime_from(const Value& v) {
    // The lambda needs no final return because fail never returns.
    auto from_name = [](std::string_view name) {
        if (name == "durable") return StreamLifetime::Durable;
        if (name == "connection-bound") return StreamLifetime::ConnectionBound;
        fail("unknown variant `" + std::string(name) + "`, expected `durable` or `connection-bound`");
    };
    if (const json::Text* s = v.as_string()) return from_name(*s);
    if (const json::Object* o = v.as_object()) {
        // The externally tagged form of a unit variant: {"durable": null}.
        if (o->size() != 1) fail("invalid value: map, expected map with a single key");
        StreamLifetime l = from_name((*o)[0].key);
        if (!(*o)[0].value.is_null())
            fail("invalid type: " + json::unexpected_text((*o)[0].value) + ", expected unit variant");
        return l;
    }
    fail("invalid type: " + json::unexpected_text(v) + ", expected enum StreamLifetime");
}

// Position i must match enumerator i of SubscribeOutcome::Role, because the index found by search
// or given as a number is cast straight to that enum.
constexpr std::array<std::string_view, 4> kOutcomeRoles = {"controller", "viewer", "busy_controlled",
                                                           "took_control"};

// Needs an object with a `role` member. The role may be given by name, for example
// "busy_controlled" gives index 2 and so BusyControlled, or by number, where 3 gives TookControl
// and 4 fails. Members other than role and by are not looked at.
SubscribeOutcome outcome_from(const Value& v) {
    const json::Object* o = v.as_object();
    if (!o)
        fail("invalid type: " + json::unexpected_text(v) +
             ", expected internally tagged enum SubscribeOutcome");
    const Value* role = v.find("role");
    if (!role) fail("missing field `role`");
    SubscribeOutcome out;
    if (const json::Text* s = role->as_string()) {
        size_t i = 0;
        while (i < kOutcomeRoles.size() && kOutcomeRoles[i] != *s) ++i;
        if (i == kOutcomeRoles.size())
            fail("unknown variant `" + std::string(*s) +
                 "`, expected one of `controller`, `viewer`, `busy_controlled`, `took_control`");
        out.role = static_cast<SubscribeOutcome::Role>(i);
    } else if (role->kind() == Value::Kind::U64) {
        if (*role->as_u64() >= kOutcomeRoles.size())
            fail("invalid value: " + json::unexpected_text(*role) + ", expected variant index 0 <= i < 4");
        out.role = static_cast<SubscribeOutcome::Role>(*role->as_u64());
    } else {
        fail("invalid type: " + json::unexpected_text(*role) + ", expected variant identifier");
    }
    // `by` is read only for BusyControlled; for the other roles it stays empty even if the object
    // carries one.
    if (out.role == SubscribeOutcome::Role::BusyControlled) {
        const Value* by = v.find("by");
        if (!by) fail("missing field `by`");
        json::read(*by, out.by);
    }
    return out;
}

}  // namespace

Result<StreamLifetime, json::Error> read_stream_lifetime(const json::Value& v) {
    // Exposes lifetime_from to callers that hold a Value and want a Result instead of a throw.
    return catching<StreamLifetime>([&] { return lifetime_from(v); });
}

Result<SubscribeOutcome, json::Error> read_subscribe_outcome(const json::Value& v) {
    // Same wrapping for outcome_from; a missing or unknown role comes back as an Err.
    return catching<SubscribeOutcome>([&] { return outcome_from(v); });
}

// ---- requests ---------------------------------------------------------------------------------------

namespace {

// Each member is appended only when it is set, never written as null, after whatever members the
// caller has already put in the object.
void add_attribution(json::Object& o, const std::optional<uint64_t>& op_id,
                     const std::optional<Minter>& minter) {
    if (op_id) o.push_back({"op_id", Value::u64(*op_id)});
    if (minter) o.push_back({"minter", Value(minter_text(*minter))});
}

}  // namespace

json::Value to_value(const NetDialReq& r) {
    // addr leads the object and is written as given, even when it is null.
    json::Object o{{"addr", r.addr}};
    add_attribution(o, r.op_id, r.minter);
    return o;
}

json::Value to_value(const NetStreamOpenReq& r) {
    json::Object o{{"conn_id", Value::u64(r.conn_id)}};
    add_attribution(o, r.op_id, r.minter);
    // The default lifetime is left out, so {"conn_id":7} means durable and ConnectionBound adds
    // "lifetime":"connection-bound" after the attribution members.
    if (!is_default_lifetime(r.lifetime)) o.push_back({"lifetime", Value(lifetime_text(r.lifetime))});
    return o;
}

json::Value to_value(const NetStreamSendReq& r) {
    json::Object o{{"stream_id", Value::u64(r.stream_id)}, {"data_b64", Value(r.data_b64)}};
    add_attribution(o, r.op_id, r.minter);
    // finish comes after the attribution members and is written even when false.
    o.push_back({"finish", Value::boolean(r.finish)});
    return o;
}

json::Value to_value(const NetStreamSubscribeReq& r) {
    // This request carries no op_id or minter.
    return json::Object{{"stream_id", Value::u64(r.stream_id)}, {"from_seq", Value::u64(r.from_seq)}};
}

// ---- events and replies -----------------------------------------------------------------------------

using json::optional;
using json::required;

const json::Record<NetDialed>& json_record(const NetDialed*) {
    using R = NetDialed;
    // Unlike the request encoders, these tables are only used for reading. A required member that
    // is absent is an error; an absent optional member keeps the struct's default, here false for
    // applied_now and null for remote_addr.
    static const json::Record<R> r{
        "NetDialed",
        {required<&R::conn_id>("conn_id"), required<&R::remote_id_hex>("remote_id_hex"),
         optional<&R::op_id>("op_id"), optional<&R::applied_now>("applied_now"),
         optional<&R::remote_addr>("remote_addr")}};
    return r;
}

const json::Record<NetStreamOpened>& json_record(const NetStreamOpened*) {
    using R = NetStreamOpened;
    static const json::Record<R> r{"NetStreamOpened",
                                   {required<&R::stream_id>("stream_id"), required<&R::conn_id>("conn_id"),
                                    optional<&R::op_id>("op_id"), optional<&R::applied_now>("applied_now")}};
    return r;
}

const json::Record<NetSent>& json_record(const NetSent*) {
    using R = NetSent;
    // op_id is required here, whereas in NetStreamOpened it is optional.
    static const json::Record<R> r{"NetSent",
                                   {required<&R::stream_id>("stream_id"), required<&R::op_id>("op_id"),
                                    optional<&R::applied_now>("applied_now")}};
    return r;
}

const json::Record<NetStreamData>& json_record(const NetStreamData*) {
    using R = NetStreamData;
    static const json::Record<R> r{
        "NetStreamData",
        {required<&R::stream_id>("stream_id"), required<&R::seq>("seq"), required<&R::data_b64>("data_b64")}};
    return r;
}

const json::Record<NetStreamEof>& json_record(const NetStreamEof*) {
    using R = NetStreamEof;
    static const json::Record<R> r{
        "NetStreamEof", {required<&R::stream_id>("stream_id"), required<&R::next_seq>("next_seq")}};
    return r;
}

const json::Record<NetPresenceEvent>& json_record(const NetPresenceEvent*) {
    using R = NetPresenceEvent;
    static const json::Record<R> r{
        "NetPresenceEvent",
        {required<&R::seq>("seq"), required<&R::kind>("kind"), required<&R::conn_id>("conn_id"),
         required<&R::remote_id_hex>("remote_id_hex"), optional<&R::reason>("reason"),
         optional<&R::remote_addr>("remote_addr")}};
    return r;
}

const json::Record<NetStatusReply>& json_record(const NetStatusReply*) {
    using R = NetStatusReply;
    static const json::Record<R> r{
        "NetStatusReply",
        {required<&R::enabled>("enabled"), optional<&R::node_id_hex>("node_id_hex"),
         optional<&R::addr>("addr"), optional<&R::conn_count>("conn_count"),
         optional<&R::streams_held>("streams_held"), optional<&R::stream_seats>("stream_seats")}};
    return r;
}

const json::Record<NetStreamInfo>& json_record(const NetStreamInfo*) {
    using R = NetStreamInfo;
    static const json::Record<R> r{
        "NetStreamInfo",
        {required<&R::stream_id>("stream_id"), required<&R::conn_id>("conn_id"),
         required<&R::remote_id_hex>("remote_id_hex"), required<&R::next_seq>("next_seq"),
         optional<&R::finished>("finished"), optional<&R::initiated_locally>("initiated_locally"),
         optional<&R::floor_seq>("floor_seq"), optional<&R::lifetime>("lifetime")}};
    return r;
}

const json::Record<NetStreamsReply>& json_record(const NetStreamsReply*) {
    using R = NetStreamsReply;
    // Each element of streams is read through NetStreamInfo's record, so a bad element fails the
    // whole reply.
    static const json::Record<R> r{"NetStreamsReply", {optional<&R::streams>("streams")}};
    return r;
}

const json::Record<ErrorEvent>& json_record(const ErrorEvent*) {
    using R = ErrorEvent;
    static const json::Record<R> r{"ErrorEvent", {required<&R::message>("message")}};
    return r;
}

const json::Record<OutputEvent>& json_record(const OutputEvent*) {
    using R = OutputEvent;
    static const json::Record<R> r{"OutputEvent",
                                   {required<&R::session_id>("session_id"), required<&R::seq>("seq"),
                                    required<&R::data_b64>("data_b64"), optional<&R::sync>("sync")}};
    return r;
}

const json::Record<Spawned>& json_record(const Spawned*) {
    using R = Spawned;
    static const json::Record<R> r{"Spawned",
                                   {required<&R::session_id>("session_id"), optional<&R::pid>("pid")}};
    return r;
}

const json::Record<SpawnConflict>& json_record(const SpawnConflict*) {
    using R = SpawnConflict;
    static const json::Record<R> r{
        "SpawnConflict", {optional<&R::endpoint>("endpoint"), required<&R::session_id>("session_id")}};
    return r;
}

const json::Record<BroughtUpReply>& json_record(const BroughtUpReply*) {
    using R = BroughtUpReply;
    static const json::Record<R> r{"BroughtUpReply",
                                   {required<&R::outcome>("outcome"), optional<&R::detail>("detail"),
                                    optional<&R::session_id>("session_id"), optional<&R::admit>("admit")}};
    return r;
}

const json::Record<SealCeremonyReply>& json_record(const SealCeremonyReply*) {
    using R = SealCeremonyReply;
    static const json::Record<R> r{
        "SealCeremonyReply",
        {required<&R::outcome>("outcome"), optional<&R::detail>("detail"), optional<&R::token>("token")}};
    return r;
}

const json::Record<SealCeremonyOpenEvent>& json_record(const SealCeremonyOpenEvent*) {
    using R = SealCeremonyOpenEvent;
    static const json::Record<R> r{
        "SealCeremonyOpenEvent",
        {required<&R::session_id>("session_id"), required<&R::ceremony_id>("ceremony_id"),
         required<&R::content_b64>("content_b64"), required<&R::subnet>("subnet"),
         optional<&R::destination>("destination"), optional<&R::payload_to_sign_b64>("payload_to_sign_b64"),
         optional<&R::fido2_node>("fido2_node"), optional<&R::offer_enroll>("offer_enroll")}};
    return r;
}

const json::Record<SealCeremonyResultEvent>& json_record(const SealCeremonyResultEvent*) {
    using R = SealCeremonyResultEvent;
    static const json::Record<R> r{
        "SealCeremonyResultEvent",
        {required<&R::session_id>("session_id"), required<&R::ceremony_id>("ceremony_id"),
         required<&R::outcome>("outcome"), optional<&R::detail>("detail")}};
    return r;
}

const json::Record<ExitEvent>& json_record(const ExitEvent*) {
    using R = ExitEvent;
    static const json::Record<R> r{"ExitEvent",
                                   {required<&R::session_id>("session_id"), optional<&R::code>("code")}};
    return r;
}

const json::Record<SizeEvent>& json_record(const SizeEvent*) {
    using R = SizeEvent;
    static const json::Record<R> r{
        "SizeEvent",
        {required<&R::session_id>("session_id"), required<&R::rows>("rows"), required<&R::cols>("cols")}};
    return r;
}

const json::Record<DisplacedEvent>& json_record(const DisplacedEvent*) {
    using R = DisplacedEvent;
    static const json::Record<R> r{"DisplacedEvent",
                                   {required<&R::session_id>("session_id"), required<&R::by>("by")}};
    return r;
}

const json::Record<ViewerEvictedEvent>& json_record(const ViewerEvictedEvent*) {
    using R = ViewerEvictedEvent;
    static const json::Record<R> r{"ViewerEvictedEvent", {required<&R::session_id>("session_id")}};
    return r;
}

const json::Record<AppliedEvent>& json_record(const AppliedEvent*) {
    using R = AppliedEvent;
    static const json::Record<R> r{"AppliedEvent",
                                   {required<&R::session_id>("session_id"), required<&R::op_id>("op_id"),
                                    optional<&R::applied_now>("applied_now")}};
    return r;
}

const json::Record<SessionInfo>& json_record(const SessionInfo*) {
    using R = SessionInfo;
    static const json::Record<R> r{
        "SessionInfo",
        {required<&R::session_id>("session_id"), optional<&R::endpoint>("endpoint"),
         optional<&R::resume_seq>("resume_seq"), optional<&R::controller_by>("controller_by"),
         optional<&R::pid>("pid"), optional<&R::adapter>("adapter"),
         optional<&R::spawned_ms_ago>("spawned_ms_ago")}};
    return r;
}

const json::Record<SessionsReply>& json_record(const SessionsReply*) {
    using R = SessionsReply;
    static const json::Record<R> r{
        "SessionsReply", {optional<&R::sessions>("sessions"), optional<&R::bringing_up>("bringing_up")}};
    return r;
}

const json::Record<PairJoinReply>& json_record(const PairJoinReply*) {
    using R = PairJoinReply;
    static const json::Record<R> r{
        "PairJoinReply",
        {required<&R::ok>("ok"), optional<&R::class_>("class"),
         optional<&R::retry_after_secs>("retry_after_secs"), optional<&R::detail>("detail")}};
    return r;
}

const json::Record<MetMember>& json_record(const MetMember*) {
    using R = MetMember;
    static const json::Record<R> r{
        "MetMember", {required<&R::session_id>("session_id"), required<&R::member_hex>("member_hex")}};
    return r;
}

namespace {

// Reads session_id, note and the outcome all from one object. For example,
// {"session_id":3,"role":"viewer"} gives session 3, the Viewer role and no note. A missing
// session_id is reported before any problem with role.
SubscribedReply subscribed_from(const Value& v) {
    // Only the object form: the outcome's members live beside the reply's own.
    if (!v.is_object())
        fail("invalid type: " + json::unexpected_text(v) + ", expected struct SubscribedReply");
    SubscribedReply out;
    const Value* session = v.find("session_id");
    if (!session) fail("missing field `session_id`");
    json::read(*session, out.session_id);
    if (const Value* note = v.find("note")) json::read(*note, out.note);
    out.outcome = outcome_from(v);
    return out;
}

// Value-initialized so that members the payload leaves out keep their defaults; the result
// converts to the DaemonMessage alternative whose type is R.
template <class R>
DaemonMessage read_record(const Envelope& e) {
    R out{};
    json::read(e.payload, out);
    return out;
}

using MessageReader = DaemonMessage (*)(const Envelope&);

// Pairs a wire kind with the function that builds its alternative. Most entries use read_record;
// "subscribed" uses the hand-written reader, and "net-dial-submitted" ignores its payload.
struct Kind {
    std::string_view name;
    MessageReader read;
};

// The catalogue in comparison order; entry i decodes into alternative i of DaemonMessage.
const std::array<Kind, 26> kCatalogue = {{
    {"output", read_record<OutputEvent>},
    {"spawn-conflict", read_record<SpawnConflict>},
    {"brought-up", read_record<BroughtUpReply>},
    {"seal-ceremony-reply", read_record<SealCeremonyReply>},
    {"seal-ceremony-open", read_record<SealCeremonyOpenEvent>},
    {"seal-ceremony-result", read_record<SealCeremonyResultEvent>},
    {"spawned", read_record<Spawned>},
    {"exit", read_record<ExitEvent>},
    {"subscribed", [](const Envelope& e) -> DaemonMessage { return subscribed_from(e.payload); }},
    {"size", read_record<SizeEvent>},
    {"displaced", read_record<DisplacedEvent>},
    {"viewer_evicted", read_record<ViewerEvictedEvent>},
    {"applied", read_record<AppliedEvent>},
    {"net-status-reply", read_record<NetStatusReply>},
    {"net-dialed", read_record<NetDialed>},
    {"net-dial-submitted", [](const Envelope&) -> DaemonMessage { return NetDialSubmitted{}; }},
    {"net-stream-opened", read_record<NetStreamOpened>},
    {"net-sent", read_record<NetSent>},
    {"net-streams-reply", read_record<NetStreamsReply>},
    {"sessions-reply", read_record<SessionsReply>},
    {"pair-joined", read_record<PairJoinReply>},
    {"met-member", read_record<MetMember>},
    {"net-stream-data", read_record<NetStreamData>},
    {"net-stream-eof", read_record<NetStreamEof>},
    {"net-presence-event", read_record<NetPresenceEvent>},
    {"error", read_record<ErrorEvent>},
}};

}  // namespace

// Filled once from the catalogue during static initialization, so its names and order always
// follow kCatalogue.
const std::vector<std::string_view> kMessageKinds = [] {
    std::vector<std::string_view> names;
    names.reserve(kCatalogue.size());
    for (const Kind& k : kCatalogue) names.push_back(k.name);
    return names;
}();

Result<DaemonMessage, json::Error> decode_message(const Envelope& e) {
    for (const Kind& k : kCatalogue)
        if (k.name == e.kind) return catching<DaemonMessage>([&] { return k.read(e); });
    // Any kind not in the catalogue, "hello" included, comes back as UnknownMessage holding the
    // whole envelope.
    return DaemonMessage(UnknownMessage{e});
}

}  // namespace quarn

namespace quarn::json {

void Codec<StreamLifetime>::read(Reader& r, StreamLifetime& out) {
    // The whole value is parsed first, so both shapes accepted by lifetime_from can be checked on
    // the parsed Value.
    Value v = r.parse_value();
    try {
        out = lifetime_from(v);
    } catch (detail::Failure& f) {
        // The Failure's message is passed to r.fail_here, so the error is raised by the reader
        // itself rather than as the bare Failure.
        r.fail_here(f.error.message);
    }
}

void Codec<StreamLifetime>::read(const Value& v, StreamLifetime& out) {
    // When reading from an already parsed Value, a Failure from lifetime_from goes straight up to
    // the caller.
    out = lifetime_from(v);
}

}  // namespace quarn::json

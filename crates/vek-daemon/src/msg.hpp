// The messages of the node daemon's IPC protocol: the envelope every frame carries, the hello, the
// four requests a brain sends, the enumerations requests and replies share, and the 26 events and
// replies the broker sends, each with its payload record.
//
// Requests are written as compact JSON values with their members in declaration order (absent
// optionals left out, never null). Events are read from the envelope's payload value through the
// JSON module's record reader: by name from an object (any order, unknown members skipped) or by
// position from an array, errors in serde's words without a position. The framing is in
// vek-net/src/frame.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "json/src/json.hpp"
#include "json/src/record.hpp"

namespace quarn {

// ---- envelope and hello -----------------------------------------------------------------------------

inline constexpr uint32_t PROTOCOL_VERSION = 1;

// The body of every frame. The received version is kept as received and compared with nothing.
struct Envelope {
    uint32_t protocol_version = 0;
    std::string kind;
    json::Value payload;  // null when absent

    // Version PROTOCOL_VERSION, the given kind and payload (`Envelope::new`).
    static Envelope make(std::string_view kind, json::Value payload);
    bool operator==(const Envelope&) const = default;
};

// Nesting the envelope reader accepts: its own object or array is level 1, 127 levels pass.
inline constexpr int kEnvelopeMaxDepth = 127;

// The compact text: `protocol_version`, `kind`, `payload` (null written as `null`), no white space.
std::string encode_envelope(const Envelope& e);
// A frame body as one envelope: an object, or an array [version, kind, payload?]; white space may
// follow, nothing else. Errors carry " at line L column C". Payload objects that name a member twice
// keep the first place and the last value.
Result<Envelope, json::Error> decode_envelope(std::string_view body);

enum class Role { Broker, Brain };
std::string_view role_text(Role r);  // "broker", "brain"

// The payload of the "hello" envelope, the first frame a client writes on a connection.
struct Hello {
    uint32_t protocol_version = PROTOCOL_VERSION;
    Role role = Role::Brain;

    static Hello make(Role role) { return Hello{PROTOCOL_VERSION, role}; }  // `Hello::new`
};
inline constexpr std::string_view kHelloKind = "hello";
json::Value to_value(const Hello& h);  // {"protocol_version":1,"role":"brain"}
// Envelope::make("hello", to_value(Hello::make(role))).
Envelope hello_envelope(Role role);

// ---- shared enumerations ----------------------------------------------------------------------------

// Who caused a request; only ever written.
enum class Minter { Legacy, Cli, Pump, Rc, Shell, Wake };
std::string_view minter_text(Minter m);

// How long the broker keeps a net stream.
enum class StreamLifetime { Durable, ConnectionBound };
std::string_view lifetime_text(StreamLifetime l);  // "durable", "connection-bound"
inline bool is_default_lifetime(StreamLifetime l) {
    return l == StreamLifetime::Durable;
}
// The wire text, or the one-member object {"<text>": null}; anything else is an error.
Result<StreamLifetime, json::Error> read_stream_lifetime(const json::Value& v);

// The role a subscription obtained; read from the "subscribed" reply's own object, tagged by `role`
// (a variant name or its number 0-3).
struct SubscribeOutcome {
    enum class Role { Controller, Viewer, BusyControlled, TookControl };
    Role role = Role::Controller;
    std::string by;  // busy_controlled only: who controls the session
    bool operator==(const SubscribeOutcome&) const = default;
};
// From the members of an object (members other than `role`, and `by` for busy_controlled, ignored).
Result<SubscribeOutcome, json::Error> read_subscribe_outcome(const json::Value& v);

// ---- requests ---------------------------------------------------------------------------------------

struct NetDialReq {
    static constexpr std::string_view kind = "net-dial";
    json::Value addr;  // the peer's endpoint address, written unchanged (first, even when null)
    std::optional<uint64_t> op_id;
    std::optional<Minter> minter;
};

struct NetStreamOpenReq {
    static constexpr std::string_view kind = "net-stream-open";
    uint64_t conn_id = 0;
    std::optional<uint64_t> op_id;
    std::optional<Minter> minter;
    StreamLifetime lifetime = StreamLifetime::Durable;  // written only when not durable
};

struct NetStreamSendReq {
    static constexpr std::string_view kind = "net-stream-send";
    uint64_t stream_id = 0;
    std::string data_b64;  // base64_encode of the bytes ("" for none)
    std::optional<uint64_t> op_id;
    std::optional<Minter> minter;
    bool finish = false;  // always written
};

struct NetStreamSubscribeReq {
    static constexpr std::string_view kind = "net-stream-subscribe";
    uint64_t stream_id = 0;
    uint64_t from_seq = 0;
};

// The payload values, members in declaration order.
json::Value to_value(const NetDialReq& r);
json::Value to_value(const NetStreamOpenReq& r);
json::Value to_value(const NetStreamSendReq& r);
json::Value to_value(const NetStreamSubscribeReq& r);

// The request wrapped with Envelope::make and its kind.
template <class Req>
Envelope request_envelope(const Req& r) {
    return Envelope::make(Req::kind, to_value(r));
}

// ---- events and replies -----------------------------------------------------------------------------
// Members in declaration order, which is also their position in the array form. A member without a
// comment is required; the others show their value when absent.

struct NetDialed {
    uint64_t conn_id = 0;
    std::string remote_id_hex;
    std::optional<uint64_t> op_id;
    bool applied_now = false;
    json::Value remote_addr;  // null
    bool operator==(const NetDialed&) const = default;
};
struct NetStreamOpened {
    uint64_t stream_id = 0;
    uint64_t conn_id = 0;
    std::optional<uint64_t> op_id;
    bool applied_now = false;
    bool operator==(const NetStreamOpened&) const = default;
};
struct NetSent {
    uint64_t stream_id = 0;
    uint64_t op_id = 0;
    bool applied_now = false;
    bool operator==(const NetSent&) const = default;
};
struct NetStreamData {
    uint64_t stream_id = 0;
    uint64_t seq = 0;
    std::string data_b64;  // decoded by the client
    bool operator==(const NetStreamData&) const = default;
};
struct NetStreamEof {
    uint64_t stream_id = 0;
    uint64_t next_seq = 0;
    bool operator==(const NetStreamEof&) const = default;
};
struct NetPresenceEvent {
    uint64_t seq = 0;
    std::string kind;  // the presence event's own kind, not the envelope's
    uint64_t conn_id = 0;
    std::string remote_id_hex;
    std::optional<std::string> reason;
    json::Value remote_addr;  // null
    bool operator==(const NetPresenceEvent&) const = default;
};
struct NetStatusReply {
    bool enabled = false;
    std::optional<std::string> node_id_hex;
    json::Value addr;         // null
    uint64_t conn_count = 0;  // 0
    uint64_t streams_held = 0;
    uint64_t stream_seats = 0;
    bool operator==(const NetStatusReply&) const = default;
};
struct NetStreamInfo {
    uint64_t stream_id = 0;
    uint64_t conn_id = 0;
    std::string remote_id_hex;
    uint64_t next_seq = 0;
    bool finished = false;
    bool initiated_locally = false;
    uint64_t floor_seq = 0;
    StreamLifetime lifetime = StreamLifetime::Durable;
    bool operator==(const NetStreamInfo&) const = default;
};
struct NetStreamsReply {
    std::vector<NetStreamInfo> streams;  // empty
    bool operator==(const NetStreamsReply&) const = default;
};
struct ErrorEvent {
    std::string message;
    bool operator==(const ErrorEvent&) const = default;
};
struct OutputEvent {
    uint64_t session_id = 0;
    uint64_t seq = 0;
    std::string data_b64;
    bool sync = false;
    bool operator==(const OutputEvent&) const = default;
};
struct Spawned {
    uint64_t session_id = 0;
    std::optional<uint32_t> pid;
    bool operator==(const Spawned&) const = default;
};
struct SpawnConflict {
    std::string endpoint;  // ""
    uint64_t session_id = 0;
    bool operator==(const SpawnConflict&) const = default;
};
struct BroughtUpReply {
    std::string outcome;
    std::string detail;       // ""
    uint64_t session_id = 0;  // 0
    std::optional<std::string> admit;
    bool operator==(const BroughtUpReply&) const = default;
};
struct SealCeremonyReply {
    std::string outcome;
    std::string detail;  // ""
    std::optional<std::string> token;
    bool operator==(const SealCeremonyReply&) const = default;
};
struct SealCeremonyOpenEvent {
    uint64_t session_id = 0;
    uint64_t ceremony_id = 0;
    std::string content_b64;  // kept as text
    std::string subnet;
    std::optional<std::string> destination;
    std::optional<std::string> payload_to_sign_b64;
    std::optional<std::string> fido2_node;
    bool offer_enroll = false;
    bool operator==(const SealCeremonyOpenEvent&) const = default;
};
struct SealCeremonyResultEvent {
    uint64_t session_id = 0;
    uint64_t ceremony_id = 0;
    std::string outcome;
    std::string detail;  // ""
    bool operator==(const SealCeremonyResultEvent&) const = default;
};
struct ExitEvent {
    uint64_t session_id = 0;
    std::optional<int32_t> code;
    bool operator==(const ExitEvent&) const = default;
};
// Object form only; every member but `session_id` and `note` belongs to the outcome.
struct SubscribedReply {
    uint64_t session_id = 0;
    std::optional<std::string> note;
    SubscribeOutcome outcome;
    bool operator==(const SubscribedReply&) const = default;
};
struct SizeEvent {
    uint64_t session_id = 0;
    uint16_t rows = 0;
    uint16_t cols = 0;
    bool operator==(const SizeEvent&) const = default;
};
struct DisplacedEvent {
    uint64_t session_id = 0;
    std::string by;
    bool operator==(const DisplacedEvent&) const = default;
};
struct ViewerEvictedEvent {
    uint64_t session_id = 0;
    bool operator==(const ViewerEvictedEvent&) const = default;
};
struct AppliedEvent {
    uint64_t session_id = 0;
    uint64_t op_id = 0;
    bool applied_now = false;
    bool operator==(const AppliedEvent&) const = default;
};
struct SessionInfo {
    uint64_t session_id = 0;
    std::string endpoint;  // ""
    uint64_t resume_seq = 0;
    std::optional<std::string> controller_by;
    std::optional<uint32_t> pid;
    std::string adapter;  // ""
    uint64_t spawned_ms_ago = 0;
    bool operator==(const SessionInfo&) const = default;
};
struct SessionsReply {
    std::vector<SessionInfo> sessions;     // empty
    std::vector<std::string> bringing_up;  // empty
    bool operator==(const SessionsReply&) const = default;
};
struct PairJoinReply {
    bool ok = false;
    std::optional<std::string> class_;  // member `class`
    std::optional<uint64_t> retry_after_secs;
    std::string detail;  // ""
    bool operator==(const PairJoinReply&) const = default;
};
struct MetMember {
    uint64_t session_id = 0;
    std::string member_hex;
    bool operator==(const MetMember&) const = default;
};
// "net-dial-submitted": recognised, its payload never read.
struct NetDialSubmitted {
    bool operator==(const NetDialSubmitted&) const = default;
};
// A kind outside the catalogue ("hello" included), returned whole.
struct UnknownMessage {
    Envelope envelope;
    bool operator==(const UnknownMessage&) const = default;
};

// One decoded message from the broker. The alternatives follow the catalogue's order.
using DaemonMessage =
    std::variant<OutputEvent, SpawnConflict, BroughtUpReply, SealCeremonyReply, SealCeremonyOpenEvent,
                 SealCeremonyResultEvent, Spawned, ExitEvent, SubscribedReply, SizeEvent, DisplacedEvent,
                 ViewerEvictedEvent, AppliedEvent, NetStatusReply, NetDialed, NetDialSubmitted,
                 NetStreamOpened, NetSent, NetStreamsReply, SessionsReply, PairJoinReply, MetMember,
                 NetStreamData, NetStreamEof, NetPresenceEvent, ErrorEvent, UnknownMessage>;

// The 26 catalogue kinds in comparison order ("output" ... "error"); index i is alternative i of
// DaemonMessage.
extern const std::vector<std::string_view> kMessageKinds;

// Decodes the envelope's payload by its kind (exact byte comparison). A catalogue kind whose payload
// does not fit its record is an error (the first one found, no partial record); a kind outside the
// catalogue gives UnknownMessage with the envelope.
Result<DaemonMessage, json::Error> decode_message(const Envelope& e);

// Member tables of the records (json::decode_value<NetDialed>(payload) etc. work through them).
const json::Record<NetDialed>& json_record(const NetDialed*);
const json::Record<NetStreamOpened>& json_record(const NetStreamOpened*);
const json::Record<NetSent>& json_record(const NetSent*);
const json::Record<NetStreamData>& json_record(const NetStreamData*);
const json::Record<NetStreamEof>& json_record(const NetStreamEof*);
const json::Record<NetPresenceEvent>& json_record(const NetPresenceEvent*);
const json::Record<NetStatusReply>& json_record(const NetStatusReply*);
const json::Record<NetStreamInfo>& json_record(const NetStreamInfo*);
const json::Record<NetStreamsReply>& json_record(const NetStreamsReply*);
const json::Record<ErrorEvent>& json_record(const ErrorEvent*);
const json::Record<OutputEvent>& json_record(const OutputEvent*);
const json::Record<Spawned>& json_record(const Spawned*);
const json::Record<SpawnConflict>& json_record(const SpawnConflict*);
const json::Record<BroughtUpReply>& json_record(const BroughtUpReply*);
const json::Record<SealCeremonyReply>& json_record(const SealCeremonyReply*);
const json::Record<SealCeremonyOpenEvent>& json_record(const SealCeremonyOpenEvent*);
const json::Record<SealCeremonyResultEvent>& json_record(const SealCeremonyResultEvent*);
const json::Record<ExitEvent>& json_record(const ExitEvent*);
const json::Record<SizeEvent>& json_record(const SizeEvent*);
const json::Record<DisplacedEvent>& json_record(const DisplacedEvent*);
const json::Record<ViewerEvictedEvent>& json_record(const ViewerEvictedEvent*);
const json::Record<AppliedEvent>& json_record(const AppliedEvent*);
const json::Record<SessionInfo>& json_record(const SessionInfo*);
const json::Record<SessionsReply>& json_record(const SessionsReply*);
const json::Record<PairJoinReply>& json_record(const PairJoinReply*);
const json::Record<MetMember>& json_record(const MetMember*);
const json::Record<Envelope>& json_record(const Envelope*);

}  // namespace quarn

namespace quarn::json {
// StreamLifetime as a record member.
template <>
struct Codec<StreamLifetime> {
    static void read(Reader& r, StreamLifetime& out);
    static void read(const Value& v, StreamLifetime& out);
};
}  // namespace quarn::json

// The brain side of the node daemon's IPC connection: it greets the broker as a brain, writes
// requests as framed envelopes and turns the broker's envelopes into typed events, keeping the
// numbering of the three numbered event streams (session output, net-stream data, presence).
//
// Two carriers: `Whole` reads frames inline on the calling thread and so cannot bound a wait;
// `Split` (made by `Brain::cold_start_pump`) polls the socket on the calling thread and keeps a
// partly arrived frame for the next wait, so every wait can end at a deadline without abandoning a
// half-read frame, and a reply wakes only the thread that waits for it. Nothing here retries or
// reconnects: that is the caller's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/io.hpp"
#include "json/src/json.hpp"
#include "vek-daemon/src/msg.hpp"
#include "vek-net/src/transport.hpp"

namespace quarn {

// Who caused a request; both members are written when present, neither when absent.
struct Attribution {
    uint64_t op_id = 0;
    Minter minter = Minter::Cli;
};

// "output": the payload's `sync` flag is used by the numbering rule and not kept.
struct BrainOutput {
    uint64_t session_id = 0;
    uint64_t seq = 0;
    std::string data;  // decoded from data_b64
    bool operator==(const BrainOutput&) const = default;
};
// "net-stream-data".
struct BrainStreamData {
    uint64_t stream_id = 0;
    uint64_t seq = 0;
    std::string data;  // decoded from data_b64
    bool operator==(const BrainStreamData&) const = default;
};
// "error": the message alone.
struct BrainError {
    std::string message;
    bool operator==(const BrainError&) const = default;
};

// The event an envelope becomes, by its kind (exact bytes). Alternatives in this order: output,
// spawned, spawn-conflict, brought-up, seal-ceremony-reply, seal-ceremony-open,
// seal-ceremony-result, exit, subscribed, size, displaced, viewer_evicted, applied,
// net-status-reply, net-dialed, net-dial-submitted, net-stream-opened, net-sent,
// net-streams-reply, sessions-reply, pair-joined, met-member, net-stream-data, net-stream-eof,
// net-presence-event, error, and any other kind (a "hello" included) whole.
using BrainEvent =
    std::variant<BrainOutput, Spawned, SpawnConflict, BroughtUpReply, SealCeremonyReply,
                 SealCeremonyOpenEvent, SealCeremonyResultEvent, ExitEvent, SubscribedReply, SizeEvent,
                 DisplacedEvent, ViewerEvictedEvent, AppliedEvent, NetStatusReply, NetDialed,
                 NetDialSubmitted, NetStreamOpened, NetSent, NetStreamsReply, SessionsReply, PairJoinReply,
                 MetMember, BrainStreamData, NetStreamEof, NetPresenceEvent, BrainError, UnknownMessage>;

// A point on the monotonic clock a wait may not pass; none waits without bound.
using ReadDeadline = std::optional<std::chrono::steady_clock::time_point>;

// The exact texts of the client's own errors.
extern const std::string_view kWholeDeadlineRefused;  // Unsupported, 326 bytes
inline constexpr std::string_view kReadDeadlineElapsed = "brain IPC read deadline elapsed";
inline constexpr std::string_view kWriteDeadlineElapsed = "brain IPC write deadline elapsed";
inline constexpr std::string_view kReaderEnded = "brain IPC reader thread ended (conn closed)";

class Brain {
  public:
    enum class CarrierKind { Whole, Split };

    // Connects to the broker's local socket `name` and writes the brain's hello; reads nothing.
    // The carrier is Whole and no read time-out is set. Errors come back as the transport gives
    // them.
    static IoResult<Brain> connect(std::string_view name, uint64_t now_ms);
    // As connect, but on the Split carrier with `read_timeout` bounding every wait for a reply and
    // every frame written, the hello included: a broker that takes a frame too slowly, or not at
    // all, makes its write fail with TimedOut (kWriteDeadlineElapsed) once the bound has passed.
    static IoResult<Brain> cold_start_pump(std::string_view name, uint64_t now_ms,
                                           std::chrono::milliseconds read_timeout);
    // A client over an already connected stream (no hello is written): for tests that play the
    // broker on the other end of a socket pair.
    static Brain from_stream(LocalStream stream, CarrierKind carrier,
                             std::optional<std::chrono::milliseconds> read_timeout, uint64_t now_ms = 0);

    Brain(Brain&&) noexcept;
    Brain& operator=(Brain&&) noexcept;
    // Closes the connection.
    ~Brain();

    CarrierKind carrier() const;
    // Now plus the read time-out, when one is set (saturating at the clock's end), and never past
    // the end set by end_waits_at.
    ReadDeadline read_deadline() const;
    // No wait taken from now on goes past `end`: a run with an end of its own is over by then
    // whatever the broker sends.
    void end_waits_at(std::chrono::steady_clock::time_point end) { wait_end_ = end; }

    // The next envelope. Whole: a deadline is refused at once, before any byte is read
    // (Unsupported, kWholeDeadlineRefused). Split: an envelope or the reader's error; TimedOut
    // (kReadDeadlineElapsed) when the deadline passes first, an envelope already waiting being
    // taken even then; UnexpectedEof (kReaderEnded) on every read after the first error.
    IoResult<Envelope> read_frame_until(ReadDeadline deadline);
    // The next event that survives the numbering rules; undecodable payloads, bad base64 and gaps
    // are InvalidData. The deadline is looked at before every frame is taken, so a broker that keeps
    // the connection full of frames that answer nothing cannot stretch the wait.
    IoResult<BrainEvent> read_event_until(ReadDeadline deadline);

    // Envelope::make(kind, payload) written as one frame; on Split within the read time-out.
    IoResult<Unit> send_request(std::string_view kind, json::Value payload);

    // The requests that wait for their reply: the first reply of the awaited kind is returned, an
    // "error" event ends the wait with kind Other and its message, anything else is discarded
    // after its numbering rule ran. The deadline is taken once per wait.
    IoResult<NetDialed> net_dial(json::Value addr, std::optional<Attribution> attribution);
    IoResult<NetStreamOpened> net_stream_open(uint64_t conn_id, std::optional<Attribution> attribution);
    IoResult<NetStreamOpened> net_stream_open_with_lifetime(uint64_t conn_id,
                                                            std::optional<Attribution> attribution,
                                                            StreamLifetime lifetime);
    // Without an attribution nothing is read and no reply returned; with one, the first "net-sent"
    // of the same op_id.
    IoResult<std::optional<NetSent>> net_stream_send(uint64_t stream_id, std::string_view data,
                                                     std::optional<Attribution> attribution, bool finish);
    // Makes `from_seq` the stream's next expected number, then asks for its data; no reply.
    IoResult<Unit> net_stream_subscribe(uint64_t stream_id, uint64_t from_seq);

    // The numbering state, for inspection. A number past the largest u64 means the sequence is
    // used up: every later event of it is dropped as a repeat.
    __extension__ typedef unsigned __int128 SeqNumber;
    std::optional<SeqNumber> stream_next_seq(uint64_t stream_id) const;
    std::optional<SeqNumber> presence_next_seq() const { return presence_next_seq_; }
    SeqNumber output_next_seq() const { return output_next_seq_; }

  private:
    struct Split;
    // What the two stamps taken at connect are; no operation reads them.
    struct Stamp {
        enum class Tag { ConnectedAtMs, HeardAtMs } tag = Tag::ConnectedAtMs;
        uint64_t ms = 0;
    };

    Brain() = default;
    // One frame: inline on Whole; on Split bounded as a whole by read_deadline(), TimedOut when
    // it has not all gone out by then.
    IoResult<Unit> write_envelope(const Envelope& e);
    // Reads events until `pick` returns a reply (an optional<Reply> from an event).
    template <class Reply, class Pick>
    IoResult<Reply> await_reply(Pick pick);
    // Applies the numbering rule of the event's kind: true to keep it, false to drop it.
    IoResult<bool> sequence_rule(const DaemonMessage& m);

    std::variant<std::monostate, LocalStream, std::unique_ptr<Split>> carrier_;
    std::optional<std::chrono::milliseconds> read_timeout_;
    std::optional<std::chrono::steady_clock::time_point> wait_end_;
    std::map<uint64_t, SeqNumber> stream_next_seq_;
    std::map<uint64_t, SeqNumber> session_next_seq_;
    std::optional<SeqNumber> presence_next_seq_;
    SeqNumber output_next_seq_ = 0;
    bool output_resync_ = false;
    Stamp connected_{};
    Stamp heard_{};
};

}  // namespace quarn

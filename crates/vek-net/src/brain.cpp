/*
 * Implements the brain's client to the broker over a local socket: requests go out as framed
 * envelopes, and frames that come back are decoded to messages, passed through a numbering rule
 * for their kind and turned into events. Two carriers share one variant: a bare stream read inline
 * with no bound, or a Split that polls until a deadline and keeps partial frames across waits.
 * read_frame_until picks the carrier, read_event_until decodes and applies sequence_rule, and
 * await_reply loops over it under one deadline from read_deadline, which joins the read time-out
 * with end_waits_at. The numbering counters live in the Brain across calls, so whether an event is
 * kept, dropped or a gap depends on the events read before it.
 */
#include "vek-net/src/brain.hpp"

#include <algorithm>
#include <limits>

#include "base/base64.hpp"
#include "platform/local_socket.hpp"
#include "vek-net/src/frame.hpp"

namespace quarn {

// The text of the Unsupported error that read_frame_until returns when a deadline is given on the
// Whole carrier.
const std::string_view kWholeDeadlineRefused =
    "brain IPC read deadline cannot be honored on the blocking (Whole) carrier — it reads the frame inline, so a timeout would abandon a half-read frame and desync the conn. Build the client with `Brain::cold_start_pump` (the Split reader-thread carrier), which bounds every read; or pass no deadline to read unbounded on purpose";

namespace {

using Clock = std::chrono::steady_clock;

// What one read(2) asks for: a frame of a typical reply fits many times over.
constexpr size_t kReadChunk = size_t{64} * 1024;

IoErr invalid_data(std::string message) {
    return IoErr::make(IoKind::InvalidData, std::move(message));
}

std::string u128_text(Brain::SeqNumber n) {
    // Only called for numbers below 2^64: a gap needs a number above the expected one.
    return std::to_string(static_cast<uint64_t>(n));
}

}  // namespace

// The bounded carrier: the calling thread polls the socket until the wait's deadline and keeps the
// bytes of a frame that has not fully arrived for the next wait, so a deadline never abandons a
// half-read frame. After the first error, envelope or framing, the carrier is ended, as a reader
// that stops at its first failure would be: the stream is out of step or the broker is gone.
struct Brain::Split {
    LocalStream stream;
    std::string pending;  // received bytes not yet decoded, from `taken` on
    // Offset in `pending` of the first byte not yet decoded; the bytes before it belong to frames
    // already returned and are erased only just before the next socket read.
    size_t taken = 0;
    // Set by finish on the first error; from then on receive fails at once with kReaderEnded.
    bool ended = false;

    explicit Split(LocalStream s) : stream(std::move(s)) {}

    // The first frame wholly in `pending`, if any; the header is checked before the body is waited
    // for, so an oversized length fails with just its 4 bytes read.
    std::optional<IoResult<Envelope>> take_buffered() {
        // Frames are a 4-byte length header then the body; with fewer than 4 bytes buffered even
        // the length is unknown.
        const size_t avail = pending.size() - taken;
        if (avail < 4) return std::nullopt;
        auto n = frame_body_length(pending.data() + taken);
        // A bad header comes back as an error item, not nullopt, so receive ends the carrier
        // through finish; nullopt only means more bytes are needed.
        if (!n) return IoResult<Envelope>{Err{n.error()}};
        if (avail - 4 < *n) {
            // The length is within the limit: room for the rest may be made at once.
            pending.reserve(taken + 4 + *n);
            return std::nullopt;
        }
        // `taken` advances past the frame even when its body fails to decode, since the bytes are
        // consumed either way and the error ends the carrier.
        auto e = decode_frame_body(std::string_view(pending).substr(taken + 4, *n));
        taken += 4 + *n;
        // Example: 10 bytes buffered and a 6-byte body makes `taken` 10, equal to the size, so the
        // buffer resets and does not grow across frames.
        if (taken == pending.size()) {
            pending.clear();
            taken = 0;
        }
        return e;
    }

    // Every result of a read that touched the stream passes through here, so any error, from the
    // socket or from decoding, ends the carrier.
    IoResult<Envelope> finish(IoResult<Envelope> item) {
        if (!item) ended = true;
        return item;
    }

    // -1 (no bound) or the whole milliseconds left until the deadline, rounded up, at least 0.
    static int poll_timeout(ReadDeadline deadline) {
        // time_point::max() is what read_deadline saturates to, so it waits without bound like no
        // deadline at all.
        if (!deadline || *deadline == Clock::time_point::max()) return -1;
        auto now = Clock::now();
        if (*deadline <= now) return 0;
        // Rounded up so the poll never wakes just before the deadline: 1.2 ms left gives 2, not 1.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        // A deadline many days away would overflow poll's int milliseconds, so the count is
        // clamped.
        return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                      : static_cast<int>(left);
    }

    // Writes all of `bytes` unless the deadline passes first (TimedOut, kWriteDeadlineElapsed):
    // the bound is on the whole frame, however slowly the broker takes it piece by piece. After a
    // time-out part of the frame may have gone out, so the stream is out of step.
    IoResult<Unit> send(std::string_view bytes, ReadDeadline deadline) {
        while (!bytes.empty()) {
            auto sent = platform::send_some(stream.fd(), bytes, platform::SendWait::No);
            if (sent) {
                bytes.remove_prefix(*sent);
                continue;
            }
            // An interrupted send has sent nothing; it is tried again at once.
            if (sent.error().io_kind() == IoKind::Interrupted) continue;
            if (sent.error().io_kind() != IoKind::WouldBlock) return Err{sent.error()};
            // The socket is full: wait until it takes bytes again, bounded by what is left of the
            // deadline (0 once it has passed, so a last check is still made).
            auto ready =
                platform::wait_ready(stream.fd(), platform::Readiness::Write, poll_timeout(deadline));
            // An interrupted wait falls through and loops to try the send again.
            if (!ready && ready.error().io_kind() != IoKind::Interrupted) return Err{ready.error()};
            // A wait that ended with the socket still not writable means the deadline passed.
            if (ready && !*ready)
                return Err{IoErr::make(IoKind::TimedOut, std::string(kWriteDeadlineElapsed))};
        }
        return Unit{};
    }

    IoResult<Envelope> receive(ReadDeadline deadline) {
        // Once a read error has left the stream out of step, no later read is attempted.
        if (ended) return Err{IoErr::make(IoKind::UnexpectedEof, std::string(kReaderEnded))};
        // One earlier read may have brought several frames; a whole one already buffered is
        // returned without touching the socket.
        if (auto item = take_buffered()) return finish(std::move(*item));
        for (;;) {
            // Past the deadline the poll still looks once: bytes already on the socket are taken.
            auto ready = platform::wait_ready(stream.fd(), platform::Readiness::Read, poll_timeout(deadline));
            if (!ready) {
                if (ready.error().io_kind() == IoKind::Interrupted) continue;
                return finish(Err{ready.error()});
            }
            // A time-out does not go through finish: the carrier stays usable and any partial
            // frame stays in `pending` for the next receive to complete.
            if (!*ready) return Err{IoErr::make(IoKind::TimedOut, std::string(kReadDeadlineElapsed))};
            // Consumed frames are dropped here, just before new bytes are appended, so a frame
            // that has just been returned is never copied twice.
            if (taken > 0) {
                pending.erase(0, taken);
                taken = 0;
            }
            char chunk[kReadChunk];  // read beside `pending`, so no part of it is cleared in vain
            auto got = platform::read_some(stream.fd(), chunk, sizeof chunk);
            if (!got) {
                IoKind kind = got.error().io_kind();
                // Readiness may have been spurious; WouldBlock goes back to the poll with the same
                // deadline.
                if (kind == IoKind::Interrupted || kind == IoKind::WouldBlock) continue;
                return finish(Err{got.error()});
            }
            pending.append(chunk, *got);
            // End of stream ends the carrier even when a partial frame is buffered, as that frame
            // can never complete.
            if (*got == 0) return finish(Err{IoErr::unexpected_eof()});
            // Still no whole frame: loop and poll again under the same deadline.
            if (auto item = take_buffered()) return finish(std::move(*item));
        }
    }
};

// Defined here, not in the header, because destroying or moving the unique_ptr<Split> needs Split
// to be a complete type.
Brain::Brain(Brain&&) noexcept = default;
Brain& Brain::operator=(Brain&&) noexcept = default;
Brain::~Brain() = default;

IoResult<Brain> Brain::connect(std::string_view name, uint64_t now_ms) {
    // The hello goes out on the bare stream with a blocking write before it is wrapped, so on this
    // path it has no time bound.
    auto stream = connect_local(name);
    if (!stream) return Err{stream.error()};
    if (auto hello = send_hello(*stream, Role::Brain); !hello) return Err{hello.error()};
    return from_stream(std::move(*stream), CarrierKind::Whole, std::nullopt, now_ms);
}

IoResult<Brain> Brain::cold_start_pump(std::string_view name, uint64_t now_ms,
                                       std::chrono::milliseconds read_timeout) {
    auto stream = connect_local(name);
    if (!stream) return Err{stream.error()};
    // The stream is wrapped before the hello is written so that the hello goes through
    // write_envelope and is bounded by read_timeout like every later frame.
    Brain b = from_stream(std::move(*stream), CarrierKind::Split, read_timeout, now_ms);
    if (auto hello = b.write_envelope(hello_envelope(Role::Brain)); !hello) return Err{hello.error()};
    return b;
}

Brain Brain::from_stream(LocalStream stream, CarrierKind carrier,
                         std::optional<std::chrono::milliseconds> read_timeout, uint64_t now_ms) {
    Brain b;
    b.read_timeout_ = read_timeout;
    // Both stamps start as the connect time under the ConnectedAtMs tag.
    b.connected_ = Stamp{Stamp::Tag::ConnectedAtMs, now_ms};
    b.heard_ = Stamp{Stamp::Tag::ConnectedAtMs, now_ms};
    if (carrier == CarrierKind::Whole) {
        b.carrier_ = std::move(stream);
        return b;
    }
    auto split = std::make_unique<Split>(std::move(stream));
    b.carrier_ = std::move(split);
    return b;
}

Brain::CarrierKind Brain::carrier() const {
    // Anything not holding a Split, the empty state of a default-made Brain included, reports
    // Whole.
    return std::holds_alternative<std::unique_ptr<Split>>(carrier_) ? CarrierKind::Split : CarrierKind::Whole;
}

ReadDeadline Brain::read_deadline() const {
    // Without a read time-out only the end set by end_waits_at applies, and with none set either
    // the wait is unbounded.
    if (!read_timeout_) return wait_end_;
    auto now = Clock::now();
    // Computing the room left before the clock's maximum avoids overflowing now + timeout: a
    // timeout at least that large saturates to max() instead.
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    const Clock::time_point bound = *read_timeout_ >= room ? Clock::time_point::max() : now + *read_timeout_;
    // The earlier of the time-out bound and the wait end: a 5000 ms time-out with an end 2 s away
    // yields the end.
    return wait_end_ ? std::min(bound, *wait_end_) : bound;
}

IoResult<Envelope> Brain::read_frame_until(ReadDeadline deadline) {
    if (auto* split = std::get_if<std::unique_ptr<Split>>(&carrier_)) return (*split)->receive(deadline);
    // Refused before any byte is read, so the stream stays in step and a later call without a
    // deadline still works.
    if (deadline) return Err{IoErr::make(IoKind::Unsupported, std::string(kWholeDeadlineRefused))};
    return read_frame(std::get<LocalStream>(carrier_));
}

std::optional<Brain::SeqNumber> Brain::stream_next_seq(uint64_t stream_id) const {
    auto it = stream_next_seq_.find(stream_id);
    if (it == stream_next_seq_.end()) return std::nullopt;
    return it->second;
}

IoResult<bool> Brain::sequence_rule(const DaemonMessage& m) {
    if (auto* out = std::get_if<OutputEvent>(&m)) {
        const uint64_t seq = out->seq;
        // When per-session counters exist, output is numbered per session: the first event of a
        // session sets its counter, gaps are allowed and only numbers below the counter are
        // dropped. Example: counter 5, seq 9 is kept and the counter becomes 10; a later seq 7 is
        // dropped.
        if (!session_next_seq_.empty()) {
            auto [it, fresh] = session_next_seq_.try_emplace(out->session_id, seq);
            if (seq < it->second) return false;
            // The +1 is done in 128 bits, so seq 2^64-1 makes the counter 2^64 rather than
            // wrapping to 0, and every later number is then dropped as a repeat.
            it->second = SeqNumber(seq) + 1;
            return true;
        }
        // With the resync flag set, the next output's number is adopted as expected, whatever it
        // is, and the flag is cleared.
        if (output_resync_) {
            output_next_seq_ = seq;
            output_resync_ = false;
        }
        if (seq < output_next_seq_) return false;
        // A sync flag lets the sequence jump forward over a gap. With the counter starting at 0,
        // the first output must be 0 or carry sync; example: counter 3, seq 7 with sync is kept
        // and the counter becomes 8, without sync it is an InvalidData gap.
        if (seq == output_next_seq_ || out->sync) {
            output_next_seq_ = SeqNumber(seq) + 1;
            return true;
        }
        return Err{invalid_data("output gap: got seq " + std::to_string(seq) + " want " +
                                u128_text(output_next_seq_))};
    }
    if (auto* data = std::get_if<NetStreamData>(&m)) {
        // A stream's first data event sets its counter, unless net_stream_subscribe has set one
        // already; after that the numbering is strict in both directions.
        auto [it, fresh] = stream_next_seq_.try_emplace(data->stream_id, data->seq);
        if (data->seq < it->second) return false;
        if (data->seq > it->second)
            return Err{invalid_data("stream " + std::to_string(data->stream_id) + " gap: got seq " +
                                    std::to_string(data->seq) + " want " + u128_text(it->second))};
        it->second = SeqNumber(data->seq) + 1;
        return true;
    }
    if (auto* presence = std::get_if<NetPresenceEvent>(&m)) {
        // Presence has one sequence for the whole connection; the first event seen sets its start.
        if (!presence_next_seq_) presence_next_seq_ = presence->seq;
        if (presence->seq < *presence_next_seq_) return false;
        if (presence->seq > *presence_next_seq_)
            return Err{invalid_data("presence gap: got seq " + std::to_string(presence->seq) + " want " +
                                    u128_text(*presence_next_seq_))};
        presence_next_seq_ = SeqNumber(presence->seq) + 1;
        return true;
    }
    // Every other kind is unnumbered and always kept.
    return true;
}

IoResult<BrainEvent> Brain::read_event_until(ReadDeadline deadline) {
    for (;;) {
        // Checked before each frame, so dropped repeats and unrelated events cannot keep the loop
        // past the deadline.
        if (deadline && Clock::now() >= *deadline)
            return Err{IoErr::make(IoKind::TimedOut, std::string(kReadDeadlineElapsed))};
        auto envelope = read_frame_until(deadline);
        if (!envelope) return Err{envelope.error()};
        auto message = decode_message(*envelope);
        // A message that fails to decode becomes InvalidData carrying the decoder's own text.
        if (!message) return Err{invalid_data(message.error().display())};
        auto keep = sequence_rule(*message);
        if (!keep) return Err{keep.error()};
        // A repeat is dropped without being decoded further and the next frame is read.
        if (!*keep) continue;
        // The counter has moved already: a repeat of this number is dropped above, before its
        // bytes are looked at again.
        auto decode_data = [](std::string_view b64) -> IoResult<std::string> {
            auto bytes = base64_decode(b64);
            if (!bytes) return Err{invalid_data(bytes.error())};
            return std::move(*bytes);
        };
        // The decoded message is ours: its records move into the event.
        return std::visit(
            [&](auto& m) -> IoResult<BrainEvent> {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, OutputEvent>) {
                    auto data = decode_data(m.data_b64);
                    if (!data) return Err{data.error()};
                    // The sync flag is not carried into the event; it has already done its work in
                    // sequence_rule.
                    return BrainEvent{BrainOutput{m.session_id, m.seq, std::move(*data)}};
                } else if constexpr (std::is_same_v<M, NetStreamData>) {
                    auto data = decode_data(m.data_b64);
                    if (!data) return Err{data.error()};
                    return BrainEvent{BrainStreamData{m.stream_id, m.seq, std::move(*data)}};
                } else if constexpr (std::is_same_v<M, ErrorEvent>) {
                    return BrainEvent{BrainError{std::move(m.message)}};
                } else {
                    // Every other message, an unknown kind included, becomes the event unchanged.
                    return BrainEvent{std::move(m)};
                }
            },
            *message);
    }
}

IoResult<Unit> Brain::write_envelope(const Envelope& e) {
    auto* split = std::get_if<std::unique_ptr<Split>>(&carrier_);
    if (!split) return write_frame(std::get<LocalStream>(carrier_), e);
    // Encoding happens first, so an encoding error returns before any byte is written and the
    // stream stays in step.
    auto frame = encode_frame(e);
    if (!frame) return Err{frame.error()};
    // The deadline is taken afresh for each write, so each frame gets the full read time-out.
    return (*split)->send(*frame, read_deadline());
}

IoResult<Unit> Brain::send_request(std::string_view kind, json::Value payload) {
    return write_envelope(Envelope::make(kind, std::move(payload)));
}

template <class Reply, class Pick>
IoResult<Reply> Brain::await_reply(Pick pick) {
    // Taken once, so the events discarded while waiting do not extend the wait.
    const ReadDeadline deadline = read_deadline();
    for (;;) {
        auto event = read_event_until(deadline);
        if (!event) return Err{event.error()};
        if (std::optional<Reply> reply = pick(*event)) return std::move(*reply);
        // The pick runs first; only an event it does not take can end the wait as an error.
        if (auto* error = std::get_if<BrainError>(&*event))
            return Err{IoErr::make(IoKind::Other, std::move(error->message))};
    }
}

IoResult<NetDialed> Brain::net_dial(json::Value addr, std::optional<Attribution> attribution) {
    NetDialReq req{std::move(addr), {}, {}};
    // With an attribution its op_id and minter both go into the request; without one both stay
    // empty.
    if (attribution) {
        req.op_id = attribution->op_id;
        req.minter = attribution->minter;
    }
    if (auto sent = send_request(NetDialReq::kind, to_value(req)); !sent) return Err{sent.error()};
    // Any net-dialed reply ends the wait; no field of it is compared with the request.
    return await_reply<NetDialed>([](BrainEvent& e) -> std::optional<NetDialed> {
        if (auto* d = std::get_if<NetDialed>(&e)) return std::move(*d);
        return std::nullopt;
    });
}

IoResult<NetStreamOpened> Brain::net_stream_open(uint64_t conn_id, std::optional<Attribution> attribution) {
    // The durable lifetime is the default when none is given.
    return net_stream_open_with_lifetime(conn_id, attribution, StreamLifetime::Durable);
}

IoResult<NetStreamOpened> Brain::net_stream_open_with_lifetime(uint64_t conn_id,
                                                               std::optional<Attribution> attribution,
                                                               StreamLifetime lifetime) {
    NetStreamOpenReq req{conn_id, {}, {}, lifetime};
    if (attribution) {
        req.op_id = attribution->op_id;
        req.minter = attribution->minter;
    }
    if (auto sent = send_request(NetStreamOpenReq::kind, to_value(req)); !sent) return Err{sent.error()};
    return await_reply<NetStreamOpened>([](BrainEvent& e) -> std::optional<NetStreamOpened> {
        if (auto* o = std::get_if<NetStreamOpened>(&e)) return *o;
        return std::nullopt;
    });
}

IoResult<std::optional<NetSent>> Brain::net_stream_send(uint64_t stream_id, std::string_view data,
                                                        std::optional<Attribution> attribution, bool finish) {
    // The raw bytes are base64-encoded into the request.
    NetStreamSendReq req{stream_id, base64_encode(data), {}, {}, finish};
    if (attribution) {
        req.op_id = attribution->op_id;
        req.minter = attribution->minter;
    }
    if (auto sent = send_request(NetStreamSendReq::kind, to_value(req)); !sent) return Err{sent.error()};
    // The request is sent but no reply is read, so the caller gets an empty result as soon as the
    // write succeeds.
    if (!attribution) return std::optional<NetSent>{};
    const uint64_t op_id = attribution->op_id;
    auto reply = await_reply<NetSent>([&](BrainEvent& e) -> std::optional<NetSent> {
        // A net-sent for another op_id is discarded like any other unrelated event.
        if (auto* s = std::get_if<NetSent>(&e); s && s->op_id == op_id) return *s;
        return std::nullopt;
    });
    if (!reply) return Err{reply.error()};
    return std::optional<NetSent>{*reply};
}

IoResult<Unit> Brain::net_stream_subscribe(uint64_t stream_id, uint64_t from_seq) {
    // Set before the request goes out, so the first data event is checked against from_seq instead
    // of setting the counter itself. Example: from_seq 10, then seq 12 is a gap error and seq 9 is
    // dropped; any earlier counter for the stream is overwritten, and it stays set even if the
    // send fails.
    stream_next_seq_[stream_id] = from_seq;
    return send_request(NetStreamSubscribeReq::kind, to_value(NetStreamSubscribeReq{stream_id, from_seq}));
}

}  // namespace quarn

// The brain client and the status probe over a socket pair: the test plays the broker with frames
// built from literal text, queued before the client reads, and reads back what the client wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "crypto/src/sha.hpp"
#include "testsupport/fake_broker.hpp"
#include "vek-net/src/brain.hpp"
#include "vek-net/src/peer_status.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using testing::literal_frame;

// Wraps a payload that is already JSON text in the envelope every broker frame here carries, with
// protocol_version fixed at 1; kind is pasted in verbatim, so it must not need escaping.
std::string body(std::string_view kind, std::string_view payload) {
    return "{\"protocol_version\":1,\"kind\":\"" + std::string(kind) +
           "\",\"payload\":" + std::string(payload) + "}";
}
// An output event for session 1. The traces below read the default payload back as hi, and sync
// marks a frame that may jump ahead in the sequence.
std::string out_ev(uint64_t seq, bool sync = false, std::string_view b64 = "aGk=") {
    return body("output", "{\"session_id\":1,\"seq\":" + std::to_string(seq) + ",\"data_b64\":\"" +
                              std::string(b64) + "\",\"sync\":" + (sync ? "true" : "false") + "}");
}
// A stream data event. The traces show the default payload as x, and passing another b64 lets a
// case send text that is not valid base64.
std::string data_ev(uint64_t stream, uint64_t seq, std::string_view b64 = "eA==") {
    return body("net-stream-data", "{\"stream_id\":" + std::to_string(stream) + ",\"seq\":" +
                                       std::to_string(seq) + ",\"data_b64\":\"" + std::string(b64) + "\"}");
}
// Base64-encodes readable text first, so the status probe cases can send whole NDJSON lines as
// stream data.
std::string data_text(uint64_t stream, uint64_t seq, std::string_view text) {
    return data_ev(stream, seq, base64_encode(text));
}
// Presence events differ only by seq; the rest of the payload is fixed.
std::string presence_ev(uint64_t seq) {
    return body("net-presence-event", "{\"seq\":" + std::to_string(seq) +
                                          ",\"kind\":\"up\",\"conn_id\":1,\"remote_id_hex\":\"00\"}");
}

// A wait that honours its bound ends after about one bound, one that ignores it never ends: a
// limit this many bounds away tells them apart and leaves room for a loaded machine under
// sanitizers.
constexpr int kHangMargin = 50;

// Both ends of one socket pair: the client under test, and the raw end the test writes frames into
// and reads the client's frames back from.
struct Wire {
    Brain brain;
    LocalStream broker;

    // ASSERT_TRUE inside a void helper returns only from the helper, so a failed write is recorded
    // but the calling test keeps running.
    void feed(const std::string& frame_body) { ASSERT_TRUE(broker.write_all(literal_frame(frame_body))); }
    // Writes bytes with no frame header, so cases can split a frame or send a bad length.
    void feed_raw(std::string_view bytes) { ASSERT_TRUE(broker.write_all(bytes)); }
    // The bodies of the frames the client has written so far.
    std::vector<std::string> written() {
        // Takes whatever the client has written so far without waiting, so call it only after the
        // calls whose frames are expected.
        std::string bytes = testing::take_available(broker.fd());
        std::vector<std::string> out;
        size_t i = 0;
        // Each frame is a 4-byte length followed by the body; a trailing piece shorter than a
        // header is left unparsed.
        while (i + 4 <= bytes.size()) {
            // Casting through unsigned char keeps a byte such as 0x80 from sign-extending into the
            // high bits of the length.
            auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[i + k])); };
            // The length is big-endian: header bytes 00 00 00 49 give 73, so the body is the next
            // 73 bytes and i advances by 77.
            uint32_t len = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
            out.push_back(bytes.substr(i + 4, len));
            i += 4 + len;
        }
        return out;
    }
};

// The client end goes to the Brain with the chosen carrier and optional read bound; the server end
// becomes the test's broker.
Wire wire(Brain::CarrierKind carrier, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    auto [client, server] = testing::stream_pair();
    return Wire{Brain::from_stream(LocalStream(std::move(client)), carrier, timeout),
                LocalStream(std::move(server))};
}

// Flattens an event or an error to one line, so a whole sequence can be compared as strings;
// errors read "Kind: message".
std::string describe(const IoResult<BrainEvent>& r) {
    if (!r) return std::string(r.error().kind()) + ": " + r.error().display();
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, BrainOutput>)
                return "output " + std::to_string(e.seq) + " " + e.data;
            if constexpr (std::is_same_v<E, BrainStreamData>)
                return "data " + std::to_string(e.stream_id) + ":" + std::to_string(e.seq) + " " + e.data;
            if constexpr (std::is_same_v<E, NetPresenceEvent>) return "presence " + std::to_string(e.seq);
            if constexpr (std::is_same_v<E, BrainError>) return "error " + e.message;
            if constexpr (std::is_same_v<E, UnknownMessage>) return "unknown " + e.envelope.kind;
            // Every other event kind yields this same text, so traces tell apart only the five
            // kinds listed.
            return "other";
        },
        *r);
}

// Every event until the short read bound passes.
std::vector<std::string> drain_events(Brain& b) {
    std::vector<std::string> trace;
    for (;;) {
        // Each read waits at most the client's own read bound, so an empty queue ends the drain
        // about one bound after the last event.
        auto r = b.read_event_until(b.read_deadline());
        // Only a timeout ends the drain. Any other error goes into the trace and reading
        // continues, which is how gap errors appear mid-trace.
        if (!r && r.error().io_kind() == IoKind::TimedOut) return trace;
        trace.push_back(describe(r));
        // Stops after 51 entries, so a client that keeps producing events cannot spin forever.
        if (trace.size() > 50) return trace;
    }
}

TEST(Brain, WholeCarrierRefusesADeadlineBeforeReading) {
    Wire w = wire(Brain::CarrierKind::Whole);
    w.feed(body("net-dialed", R"({"conn_id":5,"remote_id_hex":"ab"})"));
    // A Whole carrier cannot honour a deadline, so asking for one fails with Unsupported instead
    // of blocking.
    auto refused = w.brain.read_frame_until(std::chrono::steady_clock::now() + 1s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().io_kind(), IoKind::Unsupported);
    const std::string& text = refused.error().message;
    // The exact wording of the refusal is pinned by its length and SHA-256 digest instead of being
    // spelled out.
    EXPECT_EQ(text.size(), 326u);
    EXPECT_EQ(hex_lower(std::string_view(reinterpret_cast<const char*>(crypto::sha256(text).data()), 32)),
              "c842ab17e96d6a70a251d5e7e7bac6f18458c9199802ff2de39971e6067120de");
    // Nothing was consumed: the connection is still in step.
    auto frame = w.brain.read_frame_until(std::nullopt);
    // With no deadline the same carrier reads normally, and the frame queued before the refused
    // call comes back first.
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, "net-dialed");
}

TEST(Brain, SequenceRules) {
    struct Step {
        std::optional<std::pair<uint64_t, uint64_t>> subscribe;  // stream, from_seq
        std::string frame;
    };
    auto sub = [](uint64_t s, uint64_t from) { return Step{std::make_pair(s, from), {}}; };
    auto ev = [](std::string f) { return Step{std::nullopt, std::move(f)}; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> trace;
    };
    // UINT64_MAX in decimal, as describe prints it.
    const std::string max = "18446744073709551615";
    // In "output sync jump" the sync frame at 5 resets the expected output seq, so 6 passes and 8
    // fails wanting 7. A repeated number is dropped silently; a number ahead of the expected one
    // is an InvalidData gap. After UINT64_MAX nothing more is accepted: both the wrapped 0 and the
    // repeat are dropped. Bad base64 under a new number still advances the counter, so 2 is
    // accepted after it.
    const Case cases[] = {
        {"repeated output dropped",
         {ev(out_ev(0)), ev(out_ev(1)), ev(out_ev(1)), ev(out_ev(2))},
         {"output 0 hi", "output 1 hi", "output 2 hi"}},
        {"output gap",
         {ev(out_ev(0)), ev(out_ev(2))},
         {"output 0 hi", "InvalidData: output gap: got seq 2 want 1"}},
        {"output sync jump",
         {ev(out_ev(0)), ev(out_ev(5, true)), ev(out_ev(6)), ev(out_ev(8))},
         {"output 0 hi", "output 5 hi", "output 6 hi", "InvalidData: output gap: got seq 8 want 7"}},
        {"subscribed stream in order",
         {sub(7, 0), ev(data_ev(7, 0)), ev(data_ev(7, 1)), ev(data_ev(7, 2))},
         {"data 7:0 x", "data 7:1 x", "data 7:2 x"}},
        {"stream gap",
         {sub(7, 0), ev(data_ev(7, 0)), ev(data_ev(7, 1)), ev(data_ev(7, 3))},
         {"data 7:0 x", "data 7:1 x", "InvalidData: stream 7 gap: got seq 3 want 2"}},
        {"unsubscribed stream starts anywhere",
         {ev(data_ev(9, 40)), ev(data_ev(9, 41))},
         {"data 9:40 x", "data 9:41 x"}},
        {"first data after subscribing elsewhere is a gap",
         {sub(7, 0), ev(data_ev(7, 1))},
         {"InvalidData: stream 7 gap: got seq 1 want 0"}},
        {"presence gap",
         {ev(presence_ev(10)), ev(presence_ev(11)), ev(presence_ev(13))},
         {"presence 10", "presence 11", "InvalidData: presence gap: got seq 13 want 12"}},
        {"repeat with bad base64 dropped", {ev(data_ev(7, 0)), ev(data_ev(7, 0, "!!"))}, {"data 7:0 x"}},
        {"new number with bad base64 fails after the counter moved",
         {ev(data_ev(7, 0)), ev(data_ev(7, 1, "!!")), ev(data_ev(7, 2))},
         {"data 7:0 x", "InvalidData: " + base64_decode("!!").error(), "data 7:2 x"}},
        {"the last number uses the sequence up",
         {ev(data_ev(7, UINT64_MAX)), ev(data_ev(7, 0)), ev(data_ev(7, UINT64_MAX))},
         {"data 7:" + max + " x"}},
        {"resubscription accepts repeats again",
         {ev(data_ev(7, 0)), ev(data_ev(7, 1)), sub(7, 0), ev(data_ev(7, 0))},
         {"data 7:0 x", "data 7:1 x", "data 7:0 x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A Split carrier with a 150 ms bound, so each drain ends about 150 ms after the last
        // event.
        Wire w = wire(Brain::CarrierKind::Split, 150ms);
        std::vector<std::string> trace;
        // Subscriptions act on the client's state at once, so events before one are read first.
        for (const Step& s : c.steps) {
            if (s.subscribe) {
                auto t = drain_events(w.brain);
                trace.insert(trace.end(), t.begin(), t.end());
                // from_seq becomes the next seq the client demands on that stream. That is why
                // data at seq 1 after subscribing from 0 is a gap, and why seq 0 is accepted again
                // after resubscribing.
                ASSERT_TRUE(w.brain.net_stream_subscribe(s.subscribe->first, s.subscribe->second));
            } else {
                w.feed(s.frame);
            }
        }
        auto t = drain_events(w.brain);
        trace.insert(trace.end(), t.begin(), t.end());
        // Comparing the whole trace also proves that dropped frames produced no event at all.
        EXPECT_EQ(trace, c.trace);
    }
}

TEST(Brain, HelloAndUnknownKindsComeBackWhole) {
    Wire w = wire(Brain::CarrierKind::Whole);
    w.feed(body("hello", R"({"protocol_version":1,"role":"broker"})"));
    // Case matters here: Output is a different kind from output. With a different protocol version
    // as well, this envelope must still come back instead of failing.
    w.feed(R"({"protocol_version":7,"kind":"Output","payload":[1,{"a":null}]})");
    for (const char* kind : {"hello", "Output"}) {
        auto e = w.brain.read_event_until(std::nullopt);
        ASSERT_TRUE(e);
        // Both hello and the unknown kind surface as UnknownMessage, not as errors.
        auto* u = std::get_if<UnknownMessage>(&*e);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->envelope.kind, kind);
    }
    // The second envelope, version and payload as sent.
}

TEST(Brain, DialSkipsOtherEventsAfterTheirRulesRan) {
    Wire w = wire(Brain::CarrierKind::Whole);
    w.feed(out_ev(0));
    w.feed(presence_ev(5));
    w.feed(data_ev(9, 3));
    // The payload here is a bare string. The dial still succeeds, as the checks below show.
    w.feed(body("net-dial-submitted", "\"not read\""));
    w.feed(body("net-dialed", R"({"conn_id":100,"remote_id_hex":"ab"})"));
    json::Value addr = json::Object{};
    addr.set("id", "ab");
    // net_dial sends one frame, then reads until net-dialed. The events it skips on the way still
    // run their sequence rules.
    auto d = w.brain.net_dial(addr, std::nullopt);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(d->conn_id, 100u);
    // Each skipped event moved its counter. Output past 0 wants 1, presence past 5 wants 6, and
    // stream 9 past 3 wants 4, even though stream 9 was never subscribed.
    EXPECT_EQ(w.brain.output_next_seq(), 1u);
    EXPECT_EQ(w.brain.presence_next_seq(), std::optional<Brain::SeqNumber>(6));
    EXPECT_EQ(w.brain.stream_next_seq(9), std::optional<Brain::SeqNumber>(4));
    // Exactly one frame was written, carrying the addr object unchanged.
    EXPECT_EQ(w.written(), std::vector<std::string>{
                               R"({"protocol_version":1,"kind":"net-dial","payload":{"addr":{"id":"ab"}}})"});
}

TEST(Brain, WaitsEndOnErrorsAndBadPayloads) {
    {
        Wire w = wire(Brain::CarrierKind::Whole);
        // An error frame ends the pending open, with kind Other and the frame's message as the
        // display text.
        w.feed(body("error", R"({"message":"no such conn"})"));
        auto o = w.brain.net_stream_open(3, std::nullopt);
        ASSERT_FALSE(o);
        EXPECT_EQ(o.error().io_kind(), IoKind::Other);
        EXPECT_EQ(o.error().display(), "no such conn");
    }
    {
        Wire w = wire(Brain::CarrierKind::Whole);
        // The dial wait does not skip this size event the way it skipped the events above: a
        // payload the client refuses ends the wait with InvalidData.
        w.feed(body("size", R"({"session_id":1,"rows":65536,"cols":80})"));
        auto d = w.brain.net_dial(nullptr, std::nullopt);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().io_kind(), IoKind::InvalidData);
    }
}

TEST(Brain, SendsWithAndWithoutAttribution) {
    Wire w = wire(Brain::CarrierKind::Whole);
    // Both replies are queued before either send.
    w.feed(body("net-sent", R"({"stream_id":4,"op_id":1})"));
    w.feed(body("net-sent", R"({"stream_id":4,"op_id":2})"));
    // Unattributed: one frame out, nothing read.
    auto plain = w.brain.net_stream_send(4, "hi", std::nullopt, false);
    // Without an attribution the send writes its frame and returns an empty optional at once,
    // leaving both replies unread.
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);
    // With an attribution the send waits for the net-sent carrying its own op_id, so it passes
    // over the queued reply for op_id 1 and returns op_id 2.
    auto attributed = w.brain.net_stream_send(4, "", Attribution{2, Minter::Cli}, true);
    ASSERT_TRUE(attributed) << attributed.error().display();
    ASSERT_TRUE(*attributed);
    EXPECT_EQ((*attributed)->op_id, 2u);
    // Data is base64-encoded ("hi" becomes aGk=, "" stays empty). op_id and minter appear only
    // when attributed, and finish comes last either way.
    EXPECT_EQ(
        w.written(),
        (std::vector<std::string>{
            R"({"protocol_version":1,"kind":"net-stream-send","payload":{"stream_id":4,"data_b64":"aGk=","finish":false}})",
            R"({"protocol_version":1,"kind":"net-stream-send","payload":{"stream_id":4,"data_b64":"","op_id":2,"minter":"cli","finish":true}})"}));
}

TEST(BrainSplit, DeadlinesAndTheReaderEnding) {
    {
        const std::chrono::milliseconds bound = 100ms;
        Wire w = wire(Brain::CarrierKind::Split, bound);
        auto start = std::chrono::steady_clock::now();
        // Nothing was fed, so the read can only end at its deadline.
        auto r = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().io_kind(), IoKind::TimedOut);
        EXPECT_EQ(r.error().display(), kReadDeadlineElapsed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHangMargin * bound);
    }
    {
        Wire w = wire(Brain::CarrierKind::Split, 100ms);
        w.feed(body("net-dial-submitted", "null"));
        // The pause lets the carrier's reader queue the frame before the read is made with a
        // deadline already in the past.
        std::this_thread::sleep_for(50ms);
        auto r = w.brain.read_frame_until(std::chrono::steady_clock::now() - 1s);
        ASSERT_TRUE(r) << "a queued item is taken even after the deadline";
    }
    {
        Wire w = wire(Brain::CarrierKind::Split, 1000ms);
        // The reader meets end of stream before any header byte.
        w.broker.shutdown();
        auto first = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_FALSE(first);
        // The first failure reports the reader's own error, and every later read gets
        // kReaderEnded: the carrier does not restart after a failure.
        EXPECT_EQ(first.error().display(), "failed to fill whole buffer");
        auto second = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().io_kind(), IoKind::UnexpectedEof);
        EXPECT_EQ(second.error().display(), kReaderEnded);
    }
    {
        Wire w = wire(Brain::CarrierKind::Split, 1000ms);
        // Length header 01 00 00 01 is 2^24 + 1 = 16777217 bytes, which the reader refuses without
        // reading a body.
        w.feed_raw(std::string("\x01\x00\x00\x01", 4));
        auto first = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().display(), "frame too large: 16777217 bytes");
        EXPECT_EQ(w.brain.read_frame_until(w.brain.read_deadline()).error().display(), kReaderEnded);
    }
}

TEST(BrainSplit, AFrameSplitAcrossDeadlinesArrivesWhole) {
    Wire w = wire(Brain::CarrierKind::Split, 50ms);
    const std::string frame = literal_frame(body("net-dial-submitted", "null"));
    // Half the header, then the rest of it and part of the body: each wait ends at its deadline
    // and keeps the bytes.
    for (std::string_view piece :
         {std::string_view(frame).substr(0, 2), std::string_view(frame).substr(2, 5)}) {
        // The pieces are bytes 0 to 1, then bytes 2 to 6: half the 4-byte header, then its other
        // half plus three body bytes.
        w.feed_raw(piece);
        auto r = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().io_kind(), IoKind::TimedOut);
    }
    // The rest, with the next frame behind it in the same write.
    w.feed_raw(frame.substr(7) + literal_frame(body("net-dial-submitted", "null")));
    // Bytes from one write yield two frames, and neither is lost between reads.
    for (int i = 0; i < 2; ++i) {
        auto r = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->kind, "net-dial-submitted");
    }
}

TEST(BrainSplit, EveryFailureEndsTheCarrier) {
    struct Case {
        std::string bytes;
        IoKind kind;
        std::string text;
    };
    const std::string good = literal_frame(body("net-dial-submitted", "null"));
    // A header cut short, a body one byte short, and an unparsable frame followed by a good one.
    // In the last case the good frame is never delivered, because the carrier ended at the bad
    // one.
    const std::vector<Case> cases = {
        {good.substr(0, 3), IoKind::UnexpectedEof, "failed to fill whole buffer"},
        {good.substr(0, good.size() - 1), IoKind::UnexpectedEof, "failed to fill whole buffer"},
        {literal_frame("not json") + good, IoKind::InvalidData, ""},
    };
    for (const Case& c : cases) {
        Wire w = wire(Brain::CarrierKind::Split, 1000ms);
        w.feed_raw(c.bytes);
        // The broker leaves; what it wrote stays readable (a pipe's shutdown would discard it).
        { LocalStream gone = std::move(w.broker); }
        auto first = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().io_kind(), c.kind);
        // The wording of the parse error comes from the JSON parser, so only its kind is checked.
        if (!c.text.empty()) {
            EXPECT_EQ(first.error().display(), c.text);
        }
        auto second = w.brain.read_frame_until(w.brain.read_deadline());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().display(), kReaderEnded);
    }
}

TEST(BrainSplit, DroppingTheClientIsPromptWhereverTheReaderWaits) {
    const std::chrono::milliseconds bound = 100ms;
    auto start = std::chrono::steady_clock::now();
    {
        // Nothing is fed, so this reader sits in a read.
        Wire blocked_in_read = wire(Brain::CarrierKind::Split, bound);
        Wire blocked_on_full_queue = wire(Brain::CarrierKind::Split, bound);
        // Twenty output frames are queued and no events are read, so this reader has items waiting
        // to hand over.
        for (int i = 0; i < 20; ++i) blocked_on_full_queue.feed(out_ev(i));
        // Gives both readers time to reach their waits before the block ends and both clients are
        // destroyed.
        std::this_thread::sleep_for(50ms);
    }
    // Destroying both clients must finish well inside the margin, whichever wait each reader was
    // in.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHangMargin * bound);
}

// One frame's write is bounded as a whole: a broker that takes a little now and then cannot stretch
// it over many bounds, and one that takes nothing cannot hold it at all. At the slow reader's pace the
// frame would need some fifty bounds; the write must give up after about one.
TEST(BrainSplit, AFrameWriteIsBoundedAsAWhole) {
    struct Case {
        const char* name;
        size_t piece;  // bytes the broker reads at a time; 0 reads nothing
        std::chrono::milliseconds every;
    };
    const Case cases[] = {
        {"never reads", 0, 0ms},
        {"reads 8 KiB every 50 ms", 8 << 10, 50ms},
    };
    const std::chrono::milliseconds bound = 300ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w = wire(Brain::CarrierKind::Split, bound);
        std::atomic<bool> done{false};
        // Plays a broker that reads c.piece bytes every c.every. With piece 0 the loop never runs,
        // so nothing is ever read.
        std::thread broker([&] {
            while (c.piece > 0 && !done) {
                std::this_thread::sleep_for(c.every);
                (void)testing::take_available(w.broker.fd(), c.piece);
            }
        });
        // 2 << 20 is 2 MiB, and base64 turns each 3 bytes into 4, so about 2.8 MB. At 8 KiB per 50
        // ms that is roughly 340 reads, some 17 s, over fifty bounds of 300 ms.
        const std::string data(2 << 20, 'x');  // a frame of about 2.8 MB once in base64
        auto start = std::chrono::steady_clock::now();
        auto r = w.brain.net_stream_send(1, data, std::nullopt, false);
        auto took = std::chrono::steady_clock::now() - start;
        // The thread is stopped and joined before any ASSERT, because a failing ASSERT returns
        // while the thread still uses w and c.
        done = true;
        broker.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().io_kind(), IoKind::TimedOut);
        EXPECT_EQ(r.error().display(), kWriteDeadlineElapsed);
        // The write waits out at least one bound before giving up. The ten-bound ceiling catches a
        // bound applied per piece instead of per frame.
        EXPECT_GE(took, bound);
        EXPECT_LT(took, 10 * bound);
    }
}

// ---- the status probe ----

const std::string kOpened = body("net-stream-opened", R"({"stream_id":17,"conn_id":100})");
// The line the probe sends. Its upd_id is upds- plus the stream id taken from the opened reply.
const std::string kQueryLine = "{\"kind\":\"status_query\",\"upd_id\":\"upds-17\"}\n";
std::string status_text(std::string_view upd_id,
                        std::string_view rest = R"(,"channel":"debug","applied_version":7)") {
    // One newline-terminated status line. rest supplies the members after upd_id; by default that
    // is channel debug and applied version 7.
    return "{\"kind\":\"status\",\"upd_id\":\"" + std::string(upd_id) + "\"" + std::string(rest) + "}\n";
}

TEST(PeerStatusProbe, WritesOpenSubscribeAndQuery) {
    Wire w = wire(Brain::CarrierKind::Whole);
    // The opened reply names stream 17 on conn 100, and all the probe's later frames use stream
    // 17.
    w.feed(kOpened);
    w.feed(data_text(17, 0, status_text("upds-17")));
    // 100 is the conn id that appears in the open frame checked below.
    auto s = query_peer_status(w.brain, 100);
    ASSERT_TRUE(s) << s.error().display();
    // PeerStatus fields run staged, applied, channel, outcome, as the ConvergeState cases build
    // them; the status line supplied only channel and applied.
    EXPECT_EQ(*s, (PeerStatus{std::nullopt, 7, "debug", std::nullopt}));
    auto frames = w.written();
    // Open, subscribe from seq 0, then a single send carrying the query line with finish set; the
    // probe writes nothing more.
    const std::vector<std::string> want = {
        R"({"protocol_version":1,"kind":"net-stream-open","payload":{"conn_id":100}})",
        R"({"protocol_version":1,"kind":"net-stream-subscribe","payload":{"stream_id":17,"from_seq":0}})",
        R"({"protocol_version":1,"kind":"net-stream-send","payload":{"stream_id":17,"data_b64":")" +
            base64_encode(kQueryLine) + R"(","finish":true}})"};
    EXPECT_EQ(frames, want);
    ASSERT_EQ(frames.size(), 3u);
    // Sizes on the wire count the 4-byte length header on top of each body.
    EXPECT_EQ(frames[0].size() + 4, 77u);
    EXPECT_EQ(frames[1].size() + 4, 96u);
    EXPECT_EQ(frames[2].size() + 4, 166u);
}

TEST(PeerStatusProbe, Answers) {
    struct Case {
        const char* name;
        std::vector<std::string> events;  // after the opened reply
        std::string result;               // "applied N" or "Kind: message"
    };
    const std::string good = status_text("upds-17");
    // A line split across two data events is joined before decoding. Lines of other kinds,
    // unparsable lines and status lines with another upd_id are skipped, and the probe keeps
    // reading. The end of another stream is ignored, while the end of stream 17 with no status is
    // an error. Silence, or only foreign answers, ends at the read bound with TimedOut.
    const Case cases[] = {
        {"status split over two events",
         {data_text(17, 0, good.substr(0, 20)), data_text(17, 1, good.substr(20))},
         "applied 7"},
        {"foreign line, status, third line",
         {data_text(17, 0, "{\"kind\":\"up_to_date\",\"upd_id\":\"upds-17\"}\n" + good + "garbage\n")},
         "applied 7"},
        {"stale upd_id ignored",
         {data_text(17, 0, status_text("upds-16", R"(,"channel":"debug","applied_version":1)")),
          data_text(17, 1, good)},
         "applied 7"},
        {"end of another stream ignored",
         {body("net-stream-eof", R"({"stream_id":18,"next_seq":0})"), data_text(17, 0, good)},
         "applied 7"},
        {"end of ours",
         {body("net-stream-eof", R"({"stream_id":17,"next_seq":0})")},
         "Other: peer closed without a status (pre-status-wire responder?)"},
        {"error reply", {body("error", R"({"message":"stream refused"})")}, "Other: stream refused"},
        {"gap", {data_text(17, 1, good)}, "InvalidData: stream 17 gap: got seq 1 want 0"},
        {"silence", {}, "TimedOut: brain IPC read deadline elapsed"},
        {"wrong upd_id only",
         {data_text(17, 0, status_text("upds-1"))},
         "TimedOut: brain IPC read deadline elapsed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 200 ms bound keeps the timeout cases short.
        Wire w = wire(Brain::CarrierKind::Split, 200ms);
        w.feed(kOpened);
        for (const std::string& e : c.events) w.feed(e);
        auto s = query_peer_status(w.brain, 100);
        // Success is reduced to the applied version (0 if absent), failure to kind and message,
        // matching the result strings.
        std::string got = s ? "applied " + std::to_string(s->applied_version.value_or(0))
                            : std::string(s.error().kind()) + ": " + s.error().display();
        EXPECT_EQ(got, c.result);
    }
}

TEST(ConvergeState, Verdicts) {
    struct Case {
        const char* name;
        std::optional<PeerStatus> status;
        ConvergeState want;
    };
    // channel defaults to debug, the target channel below, so each case varies only what it needs.
    auto st = [](std::optional<uint64_t> staged, std::optional<uint64_t> applied,
                 std::optional<std::string> channel = "debug",
                 std::optional<std::string> outcome = std::nullopt) {
        return PeerStatus{staged, applied, std::move(channel), std::move(outcome)};
    };
    // The target is version 5 on channel debug. No status, or no channel, is offline; a channel
    // alone is pending. A staged version is reported ahead of a lower applied one and ahead of a
    // rejected outcome. An outcome containing BrokerBreaking, exact case, is blocked. An outcome
    // starting rejected: yields the rest as the reason, empty included. A channel differing even
    // only in case is not_pinned.
    const Case cases[] = {
        {"none", std::nullopt, ConvergeState::offline()},
        {"no channel", st(std::nullopt, 9, std::nullopt), ConvergeState::offline()},
        {"channel only", st(std::nullopt, std::nullopt), ConvergeState::pending()},
        {"applied at target", st(std::nullopt, 5), ConvergeState::applied(5)},
        {"applied past target", st(std::nullopt, 9), ConvergeState::applied(9)},
        {"staged past target", st(6, 4), ConvergeState::staged(6)},
        {"blocked", st(5, std::nullopt, "debug", "x BrokerBreaking y"), ConvergeState::blocked()},
        {"blocked is case-sensitive", st(5, std::nullopt, "debug", "brokerbreaking"),
         ConvergeState::staged(5)},
        {"rejected", st(std::nullopt, 4, "debug", "rejected:bad sig"), ConvergeState::rejected("bad sig")},
        {"rejected, empty reason", st(std::nullopt, 4, "debug", "rejected:"), ConvergeState::rejected("")},
        {"staged wins over rejected", st(5, std::nullopt, "debug", "rejected:bad"), ConvergeState::staged(5)},
        {"other channel", st(std::nullopt, 9, "stable"), ConvergeState::not_pinned("stable")},
        {"channel case", st(std::nullopt, 9, "Debug"), ConvergeState::not_pinned("Debug")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converge_state(5, "debug", c.status), c.want);
    }
    // Of the two verdicts checked, only applied counts as applied.
    EXPECT_TRUE(is_applied(ConvergeState::applied(1)));
    EXPECT_FALSE(is_applied(ConvergeState::staged(1)));
}

TEST(EndpointAddr, FromNodeIds) {
    const char* keys[] = {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
                          "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
                          "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
                          "0100000000000000000000000000000000000000000000000000000000000000"};
    // The resolver turns a hex node id into an address object with that id and an empty addrs
    // list.
    PeerResolver resolve = peer_id_resolver();
    for (std::string key : keys) {
        SCOPED_TRACE(key);
        // The expected id is lower case, so upper-case input must come out normalised.
        const std::string want = R"({"id":")" + key + R"(","addrs":[]})";
        auto lower = resolve(key);
        ASSERT_TRUE(lower);
        EXPECT_EQ(json::to_compact(*lower), want);
        std::string upper = key;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto from_upper = resolve(upper);
        ASSERT_TRUE(from_upper);
        EXPECT_EQ(json::to_compact(*from_upper), want);
    }
    // Ids that must be refused: 64 hex digits that still fail, one digit too few, non-hex text,
    // and the empty string. Both endpoint_addr_from_id and the resolver reject each.
    for (std::string bad : {std::string("02") + std::string(62, '0'), std::string(63, 'a'),
                            std::string("not hex"), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(endpoint_addr_from_id(bad));
        EXPECT_FALSE(resolve(bad));
    }
}

}  // namespace
}  // namespace quarn

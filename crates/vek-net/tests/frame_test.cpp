// The frame codec over in-memory streams: exact bytes of the frames a brain writes, the size limit
// in both directions, truncation, and the envelope reader's rules.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "vek-net/src/frame.hpp"
#include "vek-net/src/transport.hpp"
#include "vek-net/src/update.hpp"

namespace quarn {
namespace {

// Prefixes a body with its length as a 4-byte big-endian count, which is the header read_frame
// expects. For example, an 85-byte body gets 00 00 00 55.
std::string with_header(std::string_view body) {
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string out{char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
    out += body;
    return out;
}

// Writes one envelope into a fresh in-memory sink and returns all of its bytes. A write error is
// recorded as a test failure, but whatever reached the sink is still returned.
std::string written(const Envelope& e) {
    MemorySink sink;
    auto r = write_frame(sink, e);
    EXPECT_TRUE(r) << r.error().display();
    return sink.bytes();
}

TEST(Frame, HelloIsTheEightyNineByteLiteral) {
    MemorySink sink;
    ASSERT_TRUE(send_hello(sink, Role::Brain));
    const std::string body =
        R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"brain"}})";
    // Checks the arithmetic of the frame: 0x55 is 85, and the 4-byte header plus 85 body bytes
    // gives 89. The single flush shows that header and body leave together.
    ASSERT_EQ(body.size(), 85u);
    EXPECT_EQ(sink.bytes(), std::string("\x00\x00\x00\x55", 4) + body);
    EXPECT_EQ(sink.bytes().size(), 89u);
    EXPECT_EQ(sink.flushes(), 1u);
}

NetStreamOpenReq open_of(uint64_t conn_id) {
    NetStreamOpenReq r;
    r.conn_id = conn_id;
    return r;
}

NetStreamSendReq send_of(uint64_t stream_id, std::string_view bytes, bool finish) {
    NetStreamSendReq r;
    r.stream_id = stream_id;
    r.data_b64 = base64_encode(bytes);
    r.finish = finish;
    return r;
}

TEST(Frame, RequestFramesOfTheStatusProbeByteForByte) {
    struct Case {
        const char* name;
        Envelope envelope;
        std::string header;
        const char* body;
    };
    // The status query is built first so its base64 can sit verbatim inside the send case. The two
    // assertions pin it, so a change in the update encoder fails here rather than as a mismatched
    // frame.
    const std::string query = encode_ndjson(UpdStatusQuery{"upds-17"});
    ASSERT_EQ(query, "{\"kind\":\"status_query\",\"upd_id\":\"upds-17\"}\n");
    ASSERT_EQ(base64_encode(query), "eyJraW5kIjoic3RhdHVzX3F1ZXJ5IiwidXBkX2lkIjoidXBkcy0xNyJ9Cg==");
    // Each header is the body length, big-endian. The open body is 73 bytes, hence 0x49. The
    // subscribe body is 0x5c, or 92 bytes.
    const Case cases[] = {
        {"open of connection 100", request_envelope(open_of(100)), std::string("\0\0\0\x49", 4),
         R"({"protocol_version":1,"kind":"net-stream-open","payload":{"conn_id":100}})"},
        {"subscribe of stream 17", request_envelope(NetStreamSubscribeReq{17, 0}),
         std::string("\0\0\0\x5c", 4),
         R"({"protocol_version":1,"kind":"net-stream-subscribe","payload":{"stream_id":17,"from_seq":0}})"},
        {"status-query send", request_envelope(send_of(17, query, true)), std::string("\0\0\0\xa2", 4),
         R"({"protocol_version":1,"kind":"net-stream-send","payload":{"stream_id":17,"data_b64":"eyJraW5kIjoic3RhdHVzX3F1ZXJ5IiwidXBkX2lkIjoidXBkcy0xNyJ9Cg==","finish":true}})"},
    };
    // write_frame on a stream and encode_frame to a string must produce identical bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.envelope), c.header + c.body);
        EXPECT_EQ(*encode_frame(c.envelope), c.header + c.body);
    }
}

// A frame body of exactly `size` bytes: an envelope whose string payload pads it out.
std::string body_of_size(size_t size) {
    // The head is 44 bytes and the tail 2, so 46 bytes are fixed. size must be at least 46, and
    // the x's fill the rest so the whole body is exactly size bytes.
    const std::string head = R"({"protocol_version":1,"kind":"k","payload":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(Frame, SixteenMebibytesPassBothWaysOneMoreByteDoesNot) {
    const std::string at_limit = body_of_size(MAX_FRAME_BYTES);
    MemorySource in(with_header(at_limit));
    auto e = read_frame(in);
    ASSERT_TRUE(e) << e.error().display();
    // The payload string is the body minus the 46 fixed bytes of body_of_size.
    EXPECT_EQ(e->payload.as_string()->size(), MAX_FRAME_BYTES - 46);

    MemorySink sink;
    ASSERT_TRUE(write_frame(sink, *e));
    // Writing the frame back gives the header 01 00 00 00, i.e. 16777216. That value is
    // MAX_FRAME_BYTES, as the 16777217 in the error texts below confirms.
    EXPECT_EQ(sink.bytes().substr(0, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(sink.bytes().size(), 4 + size_t(MAX_FRAME_BYTES));

    // Reading: refused right after the header; the body is never read (the source holds none).
    MemorySource over(std::string("\x01\x00\x00\x01", 4) + "trailing");
    auto big = read_frame(over);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().io_kind(), IoKind::InvalidData);
    EXPECT_EQ(big.error().display(), "frame too large: 16777217 bytes");
    EXPECT_EQ(over.position(), 4u);
    // The largest possible header, 4294967295, is reported in full.
    MemorySource huge(std::string("\xff\xff\xff\xff", 4));
    EXPECT_EQ(read_frame(huge).error().display(), "frame too large: 4294967295 bytes");

    // Writing: nothing reaches the stream.
    Envelope too_big = *e;
    // A payload 45 bytes short of the limit plus the 46 framing bytes makes 16777217, the same
    // count the reader rejects. The writer checks the size before emitting anything, so the sink
    // stays empty and unflushed.
    too_big.payload = json::Value(std::string(MAX_FRAME_BYTES - 45, 'x'));
    MemorySink refused;
    auto w = write_frame(refused, too_big);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().io_kind(), IoKind::InvalidData);
    EXPECT_EQ(w.error().display(), "frame too large: 16777217 bytes");
    EXPECT_EQ(refused.bytes(), "");
    EXPECT_EQ(refused.flushes(), 0u);
}

TEST(Frame, TruncationIsTheStreamsUnexpectedEofNotInvalidData) {
    const std::string frame = with_header(R"({"protocol_version":1,"kind":"k"})");
    // Cuts at 0 and 2 fall inside the header, 4 falls right after it, and 10 and size-1 fall
    // inside the body. Each must surface as the stream's own UnexpectedEof and message, not as a
    // JSON error.
    for (size_t cut : {size_t(0), size_t(2), size_t(4), size_t(10), frame.size() - 1}) {
        SCOPED_TRACE(cut);
        MemorySource in(frame);
        in.eof_after(cut);
        auto e = read_frame(in);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().io_kind(), IoKind::UnexpectedEof);
        EXPECT_EQ(e.error().display(), "failed to fill whole buffer");
    }
    // A zero length header is complete, so the empty body reaches the JSON parser, which fails as
    // InvalidData at column 0.
    MemorySource empty(std::string(4, '\0'));
    auto e = read_frame(empty);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().io_kind(), IoKind::InvalidData);
    EXPECT_EQ(e.error().display(), "EOF while parsing a value at line 1 column 0");
}

TEST(Frame, EnvelopeReaderRules) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;  // "version kind payload" or "ERR message"
    };
    // The envelope object counts as one level, so 126 brackets nest to depth 127 and are accepted.
    // One more bracket reaches 128 and hits the recursion limit.
    std::string depth127 = R"({"protocol_version":1,"kind":"k","payload":)" + std::string(126, '[') +
                           std::string(126, ']') + "}";
    std::string depth128 = R"({"protocol_version":1,"kind":"k","payload":)" + std::string(127, '[') +
                           std::string(127, ']') + "}";
    // Objects take members in any order, skip unknown members even when repeated, and reject a
    // repeated known field. Arrays are positional: two elements leave payload null, and fewer than
    // two or more than three fail. Versions must be plain non-negative integers up to 2^32-1.
    // Duplicate keys inside the payload keep the first position and the last value.
    const Case cases[] = {
        {"payload absent", R"({"protocol_version":1,"kind":"k"})", "1 k null"},
        {"any order, unknown member skipped", R"({"kind":"k","payload":{},"protocol_version":7,"x":[1,2]})",
         "7 k {}"},
        {"array of two", R"([1,"k"])", "1 k null"},
        {"array of three", R"([1,"k",{"a":1}])", R"(1 k {"a":1})"},
        {"array of one", "[1]",
         "ERR invalid length 1, expected struct Envelope with 3 elements at line 1 column 3"},
        {"empty array", "[]",
         "ERR invalid length 0, expected struct Envelope with 3 elements at line 1 column 2"},
        {"array of four", R"([1,"k",null,4])", "ERR trailing characters at line 1 column 13"},
        {"other type", R"("k")",
         "ERR invalid type: string \"k\", expected struct Envelope at line 1 column 3"},
        {"duplicate kind", R"({"protocol_version":1,"kind":"a","kind":"b"})",
         "ERR duplicate field `kind` at line 1 column 39"},
        {"repeated unknown member", R"({"x":1,"protocol_version":1,"x":2,"kind":"k"})", "1 k null"},
        {"version missing", R"({"kind":"k"})", "ERR missing field `protocol_version` at line 1 column 12"},
        {"kind missing", R"({"protocol_version":1})", "ERR missing field `kind` at line 1 column 22"},
        {"version -1", R"({"protocol_version":-1,"kind":"k"})",
         "ERR invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {"version 1.5", R"({"protocol_version":1.5,"kind":"k"})",
         "ERR invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
        {"version 1e0", R"({"protocol_version":1e0,"kind":"k"})",
         "ERR invalid type: floating point `1`, expected u32 at line 1 column 23"},
        {"version 2^32", R"({"protocol_version":4294967296,"kind":"k"})",
         "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {"version 2^32-1", R"({"protocol_version":4294967295,"kind":"k"})", "4294967295 k null"},
        {"kind not a string", R"({"protocol_version":1,"kind":5})",
         "ERR invalid type: integer `5`, expected a string at line 1 column 30"},
        {"white space after", "{\"protocol_version\":1,\"kind\":\"k\"} \n\t\r", "1 k null"},
        {"trailing byte", R"({"protocol_version":1,"kind":"k"}x)",
         "ERR trailing characters at line 1 column 34"},
        {"payload duplicates merge", R"({"protocol_version":1,"kind":"k","payload":{"a":1,"b":2,"a":3}})",
         R"(1 k {"a":3,"b":2})"},
        {"depth 127", depth127, "1 k " + std::string(126, '[') + std::string(126, ']')},
        {"depth 128", depth128, "ERR recursion limit exceeded at line 1 column 170"},
        {"invalid UTF-8", "{\"protocol_version\":1,\"kind\":\"\xff\"}",
         "ERR invalid unicode code point at line 1 column 31"},
        {"lone surrogate", R"({"protocol_version":1,"kind":"\ud800"})",
         "ERR unexpected end of hex escape at line 1 column 37"},
        {"leading zero", R"({"protocol_version":01,"kind":"k"})", "ERR invalid number at line 1 column 22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource in(with_header(c.body));
        auto e = read_frame(in);
        std::string got;
        if (e) {
            got = std::to_string(e->protocol_version) + " " + e->kind + " " + json::to_compact(e->payload);
        } else {
            EXPECT_EQ(e.error().io_kind(), IoKind::InvalidData);
            // cause equals display(), meaning the parser message is carried without any wrapping
            // text.
            EXPECT_EQ(e.error().cause, e.error().display());
            got = "ERR " + e.error().display();
        }
        EXPECT_EQ(got, c.expected);
        // A body that is not an envelope still leaves the stream at the next frame.
        EXPECT_EQ(in.remaining(), 0u);
    }
}

TEST(Frame, RoundTripKeepsPayloadMemberOrder) {
    // The payload members are deliberately unsorted (z, a, m, with y before b). A write and read
    // must preserve that order, not just the values.
    Envelope e = Envelope::make("net-dial", *json::parse(R"({"z":1,"a":[true,null],"m":{"y":"x","b":-2}})"));
    MemorySource in(written(e));
    auto back = read_frame(in);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
    EXPECT_EQ(json::to_compact(back->payload), R"({"z":1,"a":[true,null],"m":{"y":"x","b":-2}})");
}

TEST(Frame, WriteFailuresComeBackUnchanged) {
    const Envelope e = Envelope::make("k", nullptr);
    const IoErr broken = testing::system_error(testing::Provoked::BrokenPipe);
    // fail_after(k) lets the sink accept k bytes and then return the broken-pipe error. With k = 2
    // the failure falls mid-header, and with k = 10 it falls inside the body.
    for (size_t k : {0, 2, 4, 10}) {
        SCOPED_TRACE(k);
        MemorySink sink;
        sink.fail_after(k, broken);
        auto r = write_frame(sink, e);
        ASSERT_FALSE(r);
        // The returned error must equal the sink's own error, not a rewrapped one.
        EXPECT_EQ(r.error(), broken);
        EXPECT_EQ(r.error().kind(), "BrokenPipe");
        EXPECT_EQ(sink.bytes().size(), k);  // a header without its body is left behind
    }
}

}  // namespace
}  // namespace quarn

#include "vek-net/src/frame.hpp"

#include <string>

namespace quarn {

namespace {

IoErr too_large(uint64_t n) {
    return IoErr::make(IoKind::InvalidData, "frame too large: " + std::to_string(n) + " bytes");
}

std::string header(uint32_t n) {
    return {char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
}

}  // namespace

IoResult<uint32_t> frame_body_length(const char* head) {
    auto b = [&](int k) { return uint32_t(static_cast<unsigned char>(head[k])); };
    uint32_t n = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    if (n > MAX_FRAME_BYTES) return Err{too_large(n)};
    return n;
}

IoResult<Envelope> decode_frame_body(std::string_view body) {
    auto e = decode_envelope(body);
    if (!e) {
        std::string text = e.error().display();
        return Err{IoErr::make(IoKind::InvalidData, text, text)};
    }
    return std::move(*e);
}

IoResult<Envelope> read_frame(ByteSource& in) {
    char head[4];
    if (auto r = in.read_exact(head, 4); !r) return Err{r.error()};
    // Checked before any allocation: a hostile length cannot make us reserve memory.
    auto n = frame_body_length(head);
    if (!n) return Err{n.error()};
    std::string body(*n, '\0');
    if (auto r = in.read_exact(body.data(), *n); !r) return Err{r.error()};
    return decode_frame_body(body);
}

IoResult<std::string> encode_frame(const Envelope& e) {
    std::string body = encode_envelope(e);
    if (body.size() > MAX_FRAME_BYTES) return Err{too_large(body.size())};
    std::string frame = header(static_cast<uint32_t>(body.size()));
    frame += body;
    return frame;
}

IoResult<Unit> write_frame(ByteSink& out, const Envelope& e) {
    std::string body = encode_envelope(e);
    if (body.size() > MAX_FRAME_BYTES) return Err{too_large(body.size())};
    // One write for header and body: on a socket the reader then wakes once per frame, not once
    // for the header and again for the body.
    std::string frame = header(static_cast<uint32_t>(body.size()));
    frame += body;
    if (auto r = out.write_all(frame); !r) return r;
    return out.flush();
}

}  // namespace quarn

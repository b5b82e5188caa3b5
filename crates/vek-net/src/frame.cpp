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

IoResult<Envelope> read_frame(ByteSource& in) {
    unsigned char head[4];
    if (auto r = in.read_exact(reinterpret_cast<char*>(head), 4); !r) return Err{r.error()};
    uint32_t n = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    // Checked before any allocation: a hostile length cannot make us reserve memory.
    if (n > MAX_FRAME_BYTES) return Err{too_large(n)};
    std::string body(n, '\0');
    if (auto r = in.read_exact(body.data(), n); !r) return Err{r.error()};
    auto e = decode_envelope(body);
    if (!e) {
        std::string text = e.error().display();
        return Err{IoErr::make(IoKind::InvalidData, text, text)};
    }
    return std::move(*e);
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

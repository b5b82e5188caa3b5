// Fuzzes the envelope reader and the message decoder: arbitrary bytes as a frame body, then its
// payload decoded under every catalogue kind and one outside it. Besides crashes, it traps when a
// decoding error carries a position (payloads are decoded from a parsed value) or when a kind outside
// the catalogue does not come back whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vek-daemon/src/msg.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarn;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto e = decode_envelope(text);
    json::Value payload;
    if (e) {
        check(decode_envelope(encode_envelope(*e)).ok());
        payload = e->payload;
        auto m = decode_message(*e);
        if (!m) check(m.error().line == 0);
    } else {
        check(e.error().line >= 1);
        // Not an envelope: use the bytes as a payload, when they are JSON at all.
        auto v = json::parse(text);
        if (!v) return 0;
        payload = std::move(*v);
    }
    for (std::string_view kind : kMessageKinds) {
        auto m = decode_message(Envelope::make(kind, payload));
        if (!m) check(m.error().line == 0 && !m.error().message.empty());
    }
    auto unknown = decode_message(Envelope::make("not-a-kind", payload));
    check(unknown.ok() && std::holds_alternative<UnknownMessage>(*unknown));
    read_stream_lifetime(payload);
    read_subscribe_outcome(payload);
    return 0;
}

#include "vek-store/src/nodeid.hpp"

#include "base/text.hpp"

namespace quarn {

std::optional<std::array<uint8_t, 32>> parse_hex32(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        auto b = hex_pair_u8(text.substr(2 * i, 2));
        if (!b) return std::nullopt;
        out[i] = *b;
    }
    return out;
}

std::string node_key_hex(const std::array<uint8_t, 32>& bytes) { return hex_lower(bytes); }

}  // namespace quarn

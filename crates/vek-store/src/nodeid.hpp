// The node's own identity key, kept as its seed in <home>/identity/node.key and created on the
// first load that finds it missing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The 32 bytes of a 64-character ASCII text of hex pairs (either case; a pair may also be "+"
// and one digit); none for anything else.
std::optional<std::array<uint8_t, 32>> parse_hex32(std::string_view text);

// 64 lowercase hex digits.
std::string node_key_hex(const std::array<uint8_t, 32>& bytes);

}  // namespace quarn

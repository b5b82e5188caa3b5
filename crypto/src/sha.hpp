// SHA-256 and SHA-512 of whole byte sequences.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::crypto {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

Sha256Digest sha256(std::span<const uint8_t> data);
Sha256Digest sha256(std::string_view data);
Sha512Digest sha512(std::span<const uint8_t> data);
Sha512Digest sha512(std::string_view data);

}  // namespace quarn::crypto

// Clearing secrets from memory in a way the optimiser may not drop.
#pragma once

#include <cstdint>
#include <span>

namespace quarn::crypto {

void secure_wipe(std::span<uint8_t> bytes);

}  // namespace quarn::crypto

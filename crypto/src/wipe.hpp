// Clearing secrets from memory in a way the optimiser may not drop.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quarn::crypto {

// The one way secrets are cleared: seeds, their hex and the output of the command that printed them.
void secure_wipe(std::span<uint8_t> bytes);
// The text's characters (up to its size; the length is kept).
void secure_wipe(std::string& text);

}  // namespace quarn::crypto

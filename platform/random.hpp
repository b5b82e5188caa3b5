// The operating system's random source, for new keys.
#pragma once

#include <cstdint>
#include <span>

namespace quarn::platform {

// Fills `out` from the kernel's random source. A source that fails is not something a caller can
// recover from (a key must never come from anything weaker), so it stops the run with exit 101.
void os_random(std::span<uint8_t> out);

}  // namespace quarn::platform

// The system clocks.
#pragma once

#include <cstdint>

#include "base/ctx.hpp"

namespace quarn::platform {

// Wall-clock time since the Unix epoch.
WallTime wall_clock();
// A monotonic timer for durations, in nanoseconds from an arbitrary start.
uint64_t monotonic_ns();

}  // namespace quarn::platform

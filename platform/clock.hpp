// The system clocks.
#pragma once

#include <cstdint>

namespace quarn {

struct WallTime {
    int64_t sec;
    int64_t nsec;  // 0 .. 999,999,999, also for a time before the epoch
};

}  // namespace quarn

namespace quarn::platform {

// Wall-clock time since the Unix epoch.
WallTime wall_clock();
// A monotonic timer for durations, in nanoseconds from an arbitrary start.
uint64_t monotonic_ns();

}  // namespace quarn::platform

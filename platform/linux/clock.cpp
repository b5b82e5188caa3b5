/*
 * Reads the wall clock as seconds plus nanoseconds, and a monotonic clock folded into one
 * nanosecond count for measuring intervals.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace quarn::platform {

WallTime wall_clock() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<int64_t>(ts.tv_nsec)};
}

uint64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace quarn::platform

#include "platform/clock.hpp"

#include <windows.h>

namespace quarn::platform {

namespace {

// FILETIME counts 100 ns units from 1601-01-01; the Unix epoch is this many units later.
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;
constexpr int64_t kTicksPerSecond = 10'000'000;

}  // namespace

WallTime wall_clock() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    int64_t ticks =
        static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) - kUnixEpochTicks;
    int64_t sec = ticks / kTicksPerSecond;
    int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --sec;
    }
    return {sec, rest * 100};
}

uint64_t monotonic_ns() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    auto ticks = static_cast<uint64_t>(now.QuadPart);
    // Whole seconds and the remainder apart, so that the product cannot overflow.
    return ticks / frequency * 1'000'000'000u + ticks % frequency * 1'000'000'000u / frequency;
}

}  // namespace quarn::platform

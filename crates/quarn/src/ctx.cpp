/*
 * Turns the context's wall clock into Unix-epoch milliseconds.
 */
#include "quarn/src/ctx.hpp"

#include "base/stop.hpp"

namespace quarn {

u128 now_ms_from(WallTime t) {
    if (t.sec < 0) stop("system clock is before the Unix epoch");
    // Nanoseconds are truncated: sec 2 with nsec 1,999,999 gives 2001.
    return static_cast<u128>(t.sec) * 1000 + static_cast<uint64_t>(t.nsec) / 1'000'000;
}

u128 now_ms(const Ctx& ctx) {
    return now_ms_from(ctx.wall_clock());
}

}  // namespace quarn

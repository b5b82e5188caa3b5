// debug-converge: follows a debug rollout through the local node daemon until every expected node
// reports the target version as applied, or the time-out passes. Rounds of dial, status probe and
// verdict per node; one table line per node and a verdict line at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/stop.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"
#include "vek-net/src/peer_status.hpp"

namespace quarn {

// The bound on every wait for the broker (a reply, or a write it does not take).
inline constexpr std::chrono::milliseconds kBrokerWaitBound{15'000};

// What a run takes from the world besides its context, so tests can shorten waits and watch the
// pauses between rounds.
struct ConvergeIo {
    std::chrono::milliseconds wait_bound = kBrokerWaitBound;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // Pauses for whole seconds (called only between rounds).
    std::function<void(uint64_t seconds)> sleep;
};

// Pauses the thread for `seconds`, in pieces short enough for any clock.
void sleep_seconds(uint64_t seconds);

// The whole subcommand; returns its exit code (0 converged, 1 not, 2 usage or no daemon).
ExitCode run_debug_converge(Ctx& ctx, const Words& words, const ConvergeIo& io);

// One line per node in the map's (byte) order: two spaces, the id cut to at most 16 bytes at a
// character boundary and padded to 18 characters, a space, the state's label.
std::string format_converge_lines(const std::map<std::string, ConvergeState>& verdicts);

}  // namespace quarn

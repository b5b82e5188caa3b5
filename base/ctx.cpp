/*
 * Converts a wall-clock reading to epoch milliseconds and finds option values and flags among a
 * list of words.
 */
#include "base/ctx.hpp"

#include <algorithm>

#include "base/stop.hpp"

namespace quarn {

// nsec is never negative, so sec alone decides whether the time is before the epoch; sec 2 and
// nsec 345,678,901 give 2345 ms.
u128 now_ms_from(WallTime t) {
    if (t.sec < 0) stop("system clock is before the Unix epoch");
    return static_cast<u128>(t.sec) * 1000 + static_cast<uint64_t>(t.nsec) / 1'000'000;
}

u128 now_ms(const Ctx& ctx) { return now_ms_from(ctx.wall_clock()); }

std::optional<std::string> arg_value(const std::vector<std::string>& words, std::string_view flag) {
    auto it = std::find(words.begin(), words.end(), flag);
    // A flag that is the last word has no value, so it counts as absent.
    if (it == words.end() || it + 1 == words.end()) return std::nullopt;
    return *(it + 1);
}

std::vector<std::string> arg_values(const std::vector<std::string>& words, std::string_view flag) {
    std::vector<std::string> out;
    // The bound i + 1 < size skips a flag in last place, which has no value.
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == flag) out.push_back(words[i + 1]);
    return out;
}

bool has_flag(const std::vector<std::string>& words, std::string_view flag) {
    return std::find(words.begin(), words.end(), flag) != words.end();
}

}  // namespace quarn

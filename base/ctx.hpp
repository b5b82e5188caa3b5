// What a handler or check is given instead of reaching for globals: output streams, the
// environment, the work-tree root and the clock. `main` fills it from the process; tests inject.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"

namespace quarn {

// Unsigned 128-bit milliseconds (the callers keep the low 64 bits).
__extension__ typedef unsigned __int128 u128;

struct WallTime {
    int64_t sec;
    int64_t nsec;  // 0 .. 999,999,999, also for a time before the epoch
};

struct Ctx {
    std::ostream& out;
    std::ostream& err;
    Env env;
    // The work-tree root; computed on every call (it may stop with "repo root").
    std::function<std::string()> repo_root;
    std::function<WallTime()> wall_clock;
};

// Milliseconds since the Unix epoch; a time before the epoch stops with exit 101.
u128 now_ms_from(WallTime t);
u128 now_ms(const Ctx& ctx);

// The words of the developer tools' options: the value right after the first `flag`.
std::optional<std::string> arg_value(const std::vector<std::string>& words, std::string_view flag);
// Every value, scanning every position (a value may itself be the flag).
std::vector<std::string> arg_values(const std::vector<std::string>& words, std::string_view flag);
// The flag anywhere among the words, even where it stands as another option's value.
bool has_flag(const std::vector<std::string>& words, std::string_view flag);

}  // namespace quarn

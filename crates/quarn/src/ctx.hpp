// What a handler or check is given instead of reaching for globals: output streams, the
// environment, the work-tree root, the current folder, the process id and the clock. `main` fills
// it from the process; tests inject.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "base/env.hpp"
#include "platform/clock.hpp"

namespace quarn {

// Unsigned 128-bit milliseconds (the callers keep the low 64 bits).
__extension__ typedef unsigned __int128 u128;

struct Ctx {
    std::ostream& out;
    std::ostream& err;
    Env env;
    // The work-tree root; computed on every call (it may stop with "repo root").
    std::function<std::string()> repo_root;
    // The current folder; read on every call, so a command that never needs it never fails on it
    // (it may stop with "cwd").
    std::function<std::string()> current_dir;
    std::function<WallTime()> wall_clock;
    // The process id, as per-run names show it.
    uint64_t pid;
    // Where long work draws its progress line: standard error when it is a terminal; none otherwise
    // (logs, pipes, tests), where nothing extra may appear.
    std::ostream* progress = nullptr;
};

// Milliseconds since the Unix epoch; a time before the epoch stops with exit 101.
u128 now_ms_from(WallTime t);
u128 now_ms(const Ctx& ctx);

}  // namespace quarn

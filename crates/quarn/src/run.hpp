// Running a tool a command cannot do without (mdbook, tar, gh, cargo): failure is a stop.
#pragma once

#include <source_location>
#include <string_view>

#include "base/process.hpp"
#include "quarn/src/ctx.hpp"

namespace quarn {

// Runs with inherited streams, after flushing ours: what this run printed so far comes before what
// the child prints.
Outcome run_inheriting(const Ctx& ctx, const Command& cmd);

// As run_inheriting; stops "{what}: {error}" when it cannot start,
// "{what} failed" when it does not succeed. The stop names the caller's line.
void run_must_succeed(const Ctx& ctx, const Command& cmd, std::string_view what,
                      std::source_location loc = std::source_location::current());

}  // namespace quarn

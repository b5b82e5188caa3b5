/*
 * Runs commands with inherited streams; run_must_succeed stops on a failed start or an
 * unsuccessful outcome.
 */
#include "quarn/src/run.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/stop.hpp"

namespace quarn {

Outcome run_inheriting(const Ctx& ctx, const Command& cmd) {
    ctx.out.flush();
    ctx.err.flush();
    return status(cmd, ctx.env);
}

void run_must_succeed(const Ctx& ctx, const Command& cmd, std::string_view what, std::source_location loc) {
    Outcome o = run_inheriting(ctx, cmd);
    // A command that never started reports its start error, not just "failed".
    if (!o.started()) stop_with(what, o.start_error().display(), loc);
    if (!o.success()) stop(std::string(what) + " failed", loc);
}

}  // namespace quarn

#include "quarn/src/run.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/stop.hpp"

namespace quarn {

void run_must_succeed(const Ctx& ctx, const Command& cmd, std::string_view what, std::source_location loc) {
    ctx.out.flush();
    ctx.err.flush();
    Outcome o = status(cmd, ctx.env);
    if (!o.started()) stop_with(what, os_error_text(o.start_errno), loc);
    if (!o.success()) stop(std::string(what) + " failed", loc);
}

}  // namespace quarn

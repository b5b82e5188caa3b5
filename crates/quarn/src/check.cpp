/*
 * Runs the ten checks in a fixed order, and writes OK to stderr only after every check has
 * returned without throwing.
 */
#include <ostream>

#include "quarn/src/handlers.hpp"

namespace quarn {

void run_check(Ctx& ctx) {
    check_patch_pins(ctx);
    gen_docs(ctx, GenMode::Compare);
    check_doc_leaks(ctx);
    check_llms_links(ctx);
    check_broker_tests(ctx);
    check_heavy_set(ctx);
    check_nextest_overrides(ctx);
    check_space_runs(ctx);
    check_bin_names(ctx);
    brain_read_check(ctx);
    ctx.err << "quarn check: OK\n" << std::flush;
}

}  // namespace quarn

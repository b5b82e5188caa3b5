/*
 * Picks the ledger folder; an explicitly empty --ledger value is returned as given, not defaulted.
 */
#include "quarn/src/bench_ledger.hpp"

#include "base/path.hpp"
#include "quarn/src/args.hpp"

namespace quarn {

std::string ledger_dir(const Ctx& ctx, const Words& words) {
    if (auto given = arg_value(words, "--ledger")) return *given;
    return join(ctx.repo_root(), ".bench-ledger");
}

}  // namespace quarn

// The bench ledger: one line of compact JSON per wrapped CI step, in one file per host, written by
// bench-wrap and read back by bench-report with plain text scanners (not a JSON parser, so that a
// line keeps reading the same way whatever else it holds).
#pragma once

#include <cstdint>
#include <string>

#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

struct BenchRow {
    std::string step;
    std::string key;
    std::string host;  // as read, not sanitised
    uint64_t duration_ms = 0;
    uint64_t ts_ms = 0;
    bool ok = false;

    bool operator==(const BenchRow&) const = default;
};

// `--ledger` as given, else `.bench-ledger` under the work-tree root.
std::string ledger_dir(const Ctx& ctx, const Words& words);

}  // namespace quarn

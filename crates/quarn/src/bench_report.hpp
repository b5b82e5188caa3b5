// bench-report: the ledger reader and the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/src/bench_ledger.hpp"

namespace quarn {

struct StepAggregate {
    std::string step;
    uint64_t runs = 0;
    uint64_t total_ms = 0;
    uint64_t slowest_ms = 0;
    uint64_t repeat_ms = 0;
    uint64_t repeats = 0;

    bool operator==(const StepAggregate&) const = default;
};

// The value of the first `"name":` member: skips to the next double quote, then collects up to the
// closing one, a backslash taking the next character literally. None when the line ends first.
std::optional<std::string> scan_string_field(std::string_view line, std::string_view name);
// The run of ASCII digits right after the first `"name":`; none when empty or above u64.
std::optional<uint64_t> scan_number_field(std::string_view line, std::string_view name);
std::optional<BenchRow> parse_row(std::string_view line);

// Every row of every `*.jsonl` file (and of a file named exactly ".jsonl", which an empty host
// name produces) in name order, stably sorted by ts_ms. Anything unreadable is skipped.
std::vector<BenchRow> read_ledger(const std::string& folder);

// The ok rows grouped by step, by total time descending (ties in byte order of the step).
std::vector<StepAggregate> aggregate_steps(const std::vector<BenchRow>& rows);

// "59.9s" below a minute, "1m01s" from then on.
std::string format_duration_ms(uint64_t ms);

// The report text; `window_ms` splits the rows into the current window and the prior rows.
std::string render_report(const std::vector<BenchRow>& rows, size_t top, std::optional<uint64_t> window_ms);

}  // namespace quarn

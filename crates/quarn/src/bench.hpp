// The bench ledger: one line of compact JSON per wrapped CI step, in one file per host, written by
// bench-wrap and read back by bench-report with plain text scanners (not a JSON parser, so that a
// line keeps reading the same way whatever else it holds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// --- The writer (bench-wrap) ---

// `--ledger` as given, else `.bench-ledger` under the work-tree root.
std::string ledger_dir(const Ctx& ctx, const Words& words);

// `git rev-parse --short HEAD` in the current folder, trimmed; "no-key" when git cannot give one.
std::string default_bench_key(const Env& env);

// COMPUTERNAME, else HOSTNAME (each counts when set and valid UTF-8, even empty), else the system
// host name (when valid UTF-8), else "unknown-host".
std::string host_name(const Env& env, const std::optional<std::string>& system_name);
// host_name with the system's own host name.
std::string host_name(const Env& env);

// Every character that is not an ASCII letter or digit becomes one "-".
std::string sanitize_host(std::string_view host);

// `<folder>/<sanitised host>.jsonl`.
std::string ledger_file_path(std::string_view folder, std::string_view host);

// Whole seconds x 1000 + milliseconds of the second; 0 before the epoch (never stops the run).
uint64_t row_timestamp_ms(WallTime t);

// The text in double quotes with backslashes doubled and quotes escaped, and control characters
// written as JSON escapes (\n, \r, \t, \u00XX) so that a row is always one line.
std::string json_string(std::string_view s);

// The ledger line without its line feed.
std::string row_json_line(const BenchRow& row);

// Appends the row's line to its host's file in `folder` (creating both), in one write on an
// append-mode descriptor so that concurrent writers never tear or interleave lines. Any failure is
// silent: the ledger must never change the wrapped step's outcome.
void append_row(std::string_view folder, const BenchRow& row);

// --- The reader (bench-report) ---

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

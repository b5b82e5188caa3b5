// bench-wrap: the ledger writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/src/bench_ledger.hpp"
#include "quarn/src/ctx.hpp"

namespace quarn {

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
// append-mode descriptor so that concurrent writers never tear or interleave lines, and on a line of
// its own after a row that an earlier run tore. The file is written only when it is a regular file
// or absent, never through a link. Any failure is silent: the ledger must never change the wrapped
// step's outcome.
void append_row(std::string_view folder, const BenchRow& row);

}  // namespace quarn

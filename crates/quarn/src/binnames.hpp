// Check step 9: no bin target name is declared by two workspace packages. Same-named bins share one
// output file in the target folder and overwrite each other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "quarn/src/ctx.hpp"

namespace quarn {

struct BinTarget {
    std::string package;
    std::string bin;
    bool operator==(const BinTarget&) const = default;
};

struct DuplicateBin {
    std::string bin;
    std::vector<std::string> packages;  // sorted, without repeats, at least two
    bool operator==(const DuplicateBin&) const = default;
};

// The bin targets listed by `cargo metadata --no-deps --format-version 1` (its standard output, as
// bytes), in package order and, within a package, target order. Missing or mistyped members count as
// empty; a target without a string name is skipped. Error: "cargo metadata JSON: {reader's message}".
Result<std::vector<BinTarget>, std::string> bins_from_metadata(std::string_view metadata);

// Runs `cargo` (the given path, never searched on PATH) in `root` and lists its bin targets. Errors:
// "cargo metadata did not run: {os error}", "cargo metadata failed: {stderr, escaped}", or the JSON
// error.
Result<std::vector<BinTarget>, std::string> workspace_bins_at(const Ctx& ctx, std::string_view cargo,
                                                              const std::string& root);
// The same with the cargo recorded when this program was built.
Result<std::vector<BinTarget>, std::string> workspace_bins(const Ctx& ctx, const std::string& root);

// Every bin name declared by more than one distinct package, by bin name (byte order).
std::vector<DuplicateBin> duplicate_bins(const std::vector<BinTarget>& bins);

// The check with an explicit cargo and root: returns when the names are unique; otherwise writes its
// report to ctx.err and ends with exit code 1. Only cargo output past its bound is a stop (exit 101):
// "cargo metadata output exceeds {N} MiB", as for every captured child.
void check_bin_names_at(Ctx& ctx, std::string_view cargo, const std::string& root);

}  // namespace quarn

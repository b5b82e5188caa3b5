// Check step 1: the load-bearing [patch.crates-io] pins are in force. Some dependencies are taken
// from a git revision because the fix they carry is in no registry release; if the stanza goes, or a
// re-resolve drops it from the lock, the build silently returns to the defective package. Plain line
// scanners on purpose: no TOML reader, so shapes the scanners do not know (dotted sections,
// single-quoted values) count as "no pin".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/src/ctx.hpp"

namespace quarn {

struct LoadBearingPatch {
    std::string_view package;
    std::string_view reason;  // printed under the problem as "why it exists"
};

// The compiled-in table, in report order.
extern const std::span<const LoadBearingPatch> LOAD_BEARING_PATCHES;

// The double-quoted value when the trimmed text begins `key`, optional whitespace, `=`, optional
// whitespace, `"`; the value runs to the next `"` (no escapes). None otherwise.
std::optional<std::string> parse_key_value(std::string_view text, std::string_view key);

// The value of the first assignment of `key` in an inline-table text whose occurrence stands at the
// start or after a tab, space, comma or `{`, and parses.
std::optional<std::string> find_key_value(std::string_view text, std::string_view key);

// The `rev` of `package`'s entry in the [patch.crates-io] section; the first entry line settles it.
std::optional<std::string> manifest_patch_rev(std::string_view manifest, std::string_view package);

// The git revision the lock resolves `package` from: after the last `#` of a "git+" source of the
// first block of that name with a source line. None for a registry source, no source, no `#`.
std::optional<std::string> lock_git_rev(std::string_view lock, std::string_view package);

// One problem text per failing row, in table order (each holds its "why it exists" line).
std::vector<std::string> patch_pin_problems(std::string_view manifest, std::string_view lock,
                                            std::span<const LoadBearingPatch> table);

// The step over an explicit table: reads Cargo.toml and Cargo.lock of the root (stop, exit 101, when
// either cannot be read); returns when every row passes, else writes the report and ends with exit 1.
void check_patch_pins_with(Ctx& ctx, std::span<const LoadBearingPatch> table);

}  // namespace quarn

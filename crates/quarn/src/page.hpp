// What the generated pages share: where they live, the line-end rule and the write-or-compare gate.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

template <class T>
using GenResult = Result<T, std::string>;

inline constexpr std::string_view kCliReferencePage = "docs-site/src/cli/reference.md";
inline constexpr std::string_view kChangelogPage = "docs-site/src/changelog.md";

// Every CR LF pair replaced by LF; nothing else changes.
std::string crlf_to_lf(std::string_view s);
// Every non-overlapping `from` (searched left to right) replaced by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Stops (101, "{rel}: its folder leads outside the work tree") unless the folder of `rel` under
// `root`, every link on its way followed, lies in the work tree `root`: a generated file is written
// only there, whatever a committed link points at.
void stop_unless_inside(const std::string& root, std::string_view rel);

// The gate of one generated page, at `rel` under `root`. Write mode replaces the file with
// `rendered` (atomically: a link at the name is replaced, not followed) and reports
// "quarn gen: wrote {full path}" on ctx.err; compare mode reads it (a regular file only), turns
// its CR LF into LF and requires the same bytes, else the drift text naming `drifted_from`
// ("the binary's --help", "CHANGELOG.md").
GenResult<Unit> gate_page(Ctx& ctx, const std::string& root, std::string_view rel,
                          std::string_view drifted_from, const std::string& rendered, GenMode mode);

}  // namespace quarn

// Where cargo puts what it builds, as gen (the vek binary it runs for help texts) and debug-rollout
// (the release binaries it signs) both look for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The folder cargo builds into: CARGO_TARGET_DIR when given (set, Unicode, not empty; absolute as
// is, relative under `root`), else <root>/target.
std::string cargo_target_dir(std::string_view root, const std::optional<std::string>& value);
// cargo_target_dir joined with "debug".
std::string cli_target_dir(std::string_view root, const std::optional<std::string>& value);

}  // namespace quarn

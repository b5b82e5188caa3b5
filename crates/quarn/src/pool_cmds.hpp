// pool-claim, pool-release and pool-sweep: the commands over the build-pool guard.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"

namespace quarn {

// `path` when absolute, else `base` joined with it; nothing resolved.
std::string absolutize(std::string_view base, std::string_view path);

// The top folder of the work tree holding `path`, asked at the path or its nearest existing ancestor.
std::optional<std::string> pool_worktree(const Env& env, const std::string& path);

// Equal as text, ignoring the case of ASCII letters only.
bool same_worktree(std::string_view a, std::string_view b);

}  // namespace quarn

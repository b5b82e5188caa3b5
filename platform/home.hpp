// Where this system keeps a user's own data, found from the environment a command was given.
#pragma once

#include <string>

#include "base/env.hpp"
#include "base/result.hpp"

namespace quarn::platform {

// The per-user data folder: XDG_DATA_HOME when it is set, UTF-8 and absolute, else
// HOME/.local/share when HOME is set, UTF-8 and not empty (the Windows build's LOCALAPPDATA
// chain). None: the debug form of HOME's lookup.
Result<std::string, std::string> user_data_dir(const Env& env);

}  // namespace quarn::platform

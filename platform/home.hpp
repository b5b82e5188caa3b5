// Where this system keeps a user's own data, found from the environment a command was given.
#pragma once

#include <string>

#include "base/env.hpp"
#include "base/result.hpp"

namespace quarn::platform {

// The node's home folder when VEK_HOME names none, in the user's data folder.
// Linux: XDG_DATA_HOME/vek-core when XDG_DATA_HOME is set, UTF-8 and absolute, else
// HOME/.local/share/vek-core when HOME is set, UTF-8 and not empty.
// Windows: LOCALAPPDATA\vek-core when LOCALAPPDATA is set, UTF-8 and not empty, else
// USERPROFILE\AppData\Local\vek-core when USERPROFILE is set and UTF-8 (empty too).
// None: the whole message the run stops with, the debug form of the last lookup at its end.
Result<std::string, std::string> default_node_home(const Env& env);

}  // namespace quarn::platform

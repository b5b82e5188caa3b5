#include "platform/home.hpp"

#include "base/path.hpp"

namespace quarn::platform {

Result<std::string, std::string> default_node_home(const Env& env) {
    if (auto v = env.get_utf8("LOCALAPPDATA"); v && !v->empty()) return join(*v, "vek-core");
    // An empty USERPROFILE still counts, and gives a relative folder.
    EnvLookup profile = env.lookup("USERPROFILE");
    if (profile.ok()) return join(profile.value, "AppData", "Local", "vek-core");
    return Err{"LOCALAPPDATA or USERPROFILE must be set on Windows: " + profile.debug()};
}

}  // namespace quarn::platform

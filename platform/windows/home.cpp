#include "platform/home.hpp"

namespace quarn::platform {

namespace {

// `base` and the names after it, with the system's separator.
std::string below(std::string base, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
        base += n;
    }
    return base;
}

}  // namespace

Result<std::string, std::string> default_node_home(const Env& env) {
    if (auto v = env.get_utf8("LOCALAPPDATA"); v && !v->empty()) return below(*v, {"vek-core"});
    // An empty USERPROFILE still counts, and gives a relative folder.
    EnvLookup profile = env.lookup("USERPROFILE");
    if (profile.ok()) return below(profile.value, {"AppData", "Local", "vek-core"});
    return Err{"LOCALAPPDATA or USERPROFILE must be set on Windows: " + profile.debug()};
}

}  // namespace quarn::platform

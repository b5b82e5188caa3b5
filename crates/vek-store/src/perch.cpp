#include "vek-store/src/perch.hpp"

#include "base/path.hpp"
#include "base/stop.hpp"

namespace quarn {

std::string home_dir(const Env& env) {
    if (auto v = env.get_utf8("VEK_HOME"); v && !v->empty()) return *v;
    if (auto v = env.get_utf8("LOCALAPPDATA"); v && !v->empty()) return join(*v, "vek-core");
    EnvLookup profile = env.lookup("USERPROFILE");
    if (profile.ok()) return join(profile.value, "AppData", "Local", "vek-core");
    stop_with("LOCALAPPDATA or USERPROFILE must be set on Windows", profile.debug());
}

std::string identity_dir(const Env& env) {
    return join(home_dir(env), "identity");
}
std::string node_key_path(const Env& env) {
    return join(home_dir(env), "identity", "node.key");
}
std::string roster_path(const Env& env) {
    return join(home_dir(env), "identity", "roster.json");
}
std::string peer_addrs_path(const Env& env) {
    return join(home_dir(env), "identity", "peer-addrs.json");
}

}  // namespace quarn

#include "vek-store/src/perch.hpp"

#include "base/path.hpp"
#include "base/stop.hpp"

namespace quarn {

std::string home_dir(const Env& env) {
    if (auto v = env.get_utf8("VEK_HOME"); v && !v->empty()) return *v;
    // The per-user data folder of this system (the Windows build's LOCALAPPDATA chain), as the
    // XDG base directories define it: XDG_DATA_HOME when usable, else ~/.local/share.
    if (auto v = env.get_utf8("XDG_DATA_HOME"); v && v->starts_with('/')) return join(*v, "vek-core");
    EnvLookup home = env.lookup("HOME");
    if (home.ok() && !home.value.empty()) return join(home.value, ".local", "share", "vek-core");
    stop_with("VEK_HOME or HOME must be set", home.debug());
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

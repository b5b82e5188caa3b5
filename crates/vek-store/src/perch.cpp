/*
 * Every identity path is built by joining the resolved home folder with fixed names, so each path
 * call resolves the home again and can stop the run.
 */
#include "vek-store/src/perch.hpp"

#include "base/path.hpp"
#include "base/stop.hpp"
#include "platform/home.hpp"

namespace quarn {

std::string home_dir(const Env& env) {
    // An empty VEK_HOME counts as unset and falls through to the system default.
    if (auto v = env.get_utf8("VEK_HOME"); v && !v->empty()) return *v;
    auto home = platform::default_node_home(env);
    if (!home) stop(home.error());
    return std::move(home).value();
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

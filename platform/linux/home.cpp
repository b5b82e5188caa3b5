/*
 * Picks the default home folder: under XDG_DATA_HOME when it is absolute, else under HOME's
 * .local/share, else an error describing HOME's lookup.
 */
#include "platform/home.hpp"

#include "base/path.hpp"

namespace quarn::platform {

Result<std::string, std::string> default_node_home(const Env& env) {
    if (auto v = env.get_utf8("XDG_DATA_HOME"); v && v->starts_with('/')) return join(*v, "vek-core");
    EnvLookup home = env.lookup("HOME");
    if (home.ok() && !home.value.empty()) return join(home.value, ".local", "share", "vek-core");
    return Err{"VEK_HOME or HOME must be set: " + home.debug()};
}

}  // namespace quarn::platform

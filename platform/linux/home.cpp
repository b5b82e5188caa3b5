#include "platform/home.hpp"

#include "base/path.hpp"

namespace quarn::platform {

Result<std::string, std::string> user_data_dir(const Env& env) {
    if (auto v = env.get_utf8("XDG_DATA_HOME"); v && v->starts_with('/')) return *v;
    EnvLookup home = env.lookup("HOME");
    if (home.ok() && !home.value.empty()) return join(home.value, ".local", "share");
    return Err{home.debug()};
}

}  // namespace quarn::platform

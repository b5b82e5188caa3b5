// This system's path rules and temporary folder.
#include "base/path.hpp"
#include "base/env.hpp"

namespace quarn {

const PathStyle kNativePathStyle = PathStyle::Posix;

std::string temp_dir(const Env& env) {
    auto t = env.get("TMPDIR");
    if (t && !t->empty()) return std::string(*t);
    return "/tmp";
}

}  // namespace quarn

// The release build settings, filled in when the build is configured: the cache setting RELEASE_REPO
// and the target triple (crates/vek-daemon/CMakeLists.txt). The release keys are not a setting:
// they are a table in release_keys.cpp.
#include "vek-daemon/src/trust.hpp"

namespace quarn {

constinit const std::string_view RELEASE_REPO = "vek-dev/vek";

std::string_view current_platform() { return "x86_64-pc-windows-msvc"; }

}  // namespace quarn

// How this platform names executable files.
#pragma once

#include <string_view>

namespace quarn::platform {

// Appended to a program's name to form its executable's file name ("" here; ".exe" on Windows).
extern const std::string_view kExeSuffix;

}  // namespace quarn::platform

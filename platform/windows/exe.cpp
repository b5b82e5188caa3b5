/*
 * Gives the file-name suffix of an executable on Windows.
 */
#include "platform/exe.hpp"

namespace quarn::platform {

const std::string_view kExeSuffix = ".exe";

}  // namespace quarn::platform

/*
 * Executables on this system have no file name suffix.
 */
#include "platform/exe.hpp"

namespace quarn::platform {

const std::string_view kExeSuffix = "";

}  // namespace quarn::platform

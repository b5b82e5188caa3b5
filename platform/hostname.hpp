// The machine's own host name.
#pragma once

#include <optional>
#include <string>

namespace quarn::platform {

// The system host name (gethostname(2)), as raw bytes; none when the system gives none.
std::optional<std::string> system_host_name();

}  // namespace quarn::platform

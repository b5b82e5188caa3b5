// The machine's own host name.
#pragma once

#include <optional>
#include <string>

namespace quarn::platform {

// The system host name as raw bytes (Linux: gethostname); none when the system gives none. On
// Windows the name reaches a program as COMPUTERNAME in its environment, so none is asked for.
std::optional<std::string> system_host_name();

}  // namespace quarn::platform

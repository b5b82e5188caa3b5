#include "platform/hostname.hpp"

namespace quarn::platform {

std::optional<std::string> system_host_name() {
    // The system's name reaches a program as COMPUTERNAME, which Windows sets for every process;
    // a run whose environment lacks it names no host.
    return std::nullopt;
}

}  // namespace quarn::platform

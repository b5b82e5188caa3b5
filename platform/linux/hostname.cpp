/*
 * Returns the host name, or nothing on failure or an empty name; the spare zeroed byte keeps it
 * terminated.
 */
#include "platform/hostname.hpp"

#include <limits.h>
#include <unistd.h>

namespace quarn::platform {

std::optional<std::string> system_host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    std::string name(buf);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace quarn::platform

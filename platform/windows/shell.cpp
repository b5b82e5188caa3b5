/*
 * Runs a command line through PowerShell without loading the user's profile.
 */
#include "platform/shell.hpp"

namespace quarn::platform {

std::vector<std::string> command_line_runner(std::string line) {
    return {"powershell", "-NoProfile", "-Command", std::move(line)};
}

}  // namespace quarn::platform

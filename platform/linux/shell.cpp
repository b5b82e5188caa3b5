/*
 * Builds the program and arguments that run a user's command line through sh -c.
 */
#include "platform/shell.hpp"

namespace quarn::platform {

std::vector<std::string> command_line_runner(std::string line) {
    return {"sh", "-c", std::move(line)};
}

}  // namespace quarn::platform

// How this platform runs a command line a user wrote (a password manager's call that prints a seed).
#pragma once

#include <string>
#include <vector>

namespace quarn::platform {

// The program and arguments that run `line`: `sh -c <line>`; on Windows `powershell -NoProfile
// -Command <line>`.
std::vector<std::string> command_line_runner(std::string line);

}  // namespace quarn::platform

// The process-wide set-up that only main does, once, before any command runs.
#pragma once

#include <string>
#include <vector>

namespace quarn::platform {

// The descriptor of the standard output stream.
inline constexpr int kStdoutFd = 1;

// A closed pipe on stdout becomes a write error to report, not a silent death; the statuses of
// children stay obtainable whatever the parent set up.
void set_up_process_signals();

// The process's arguments after the program's name, as UTF-8: on Linux the bytes `argv` holds; on
// Windows the command line as the system keeps it in UTF-16 (`argv` there is in the ANSI code page,
// which loses what it cannot show). An argument that is not valid Unicode stays invalid UTF-8.
std::vector<std::string> command_line_args(int argc, char** argv);

// Whether standard error is a terminal (a console on Windows): where a person may watch progress.
bool stderr_is_terminal();

}  // namespace quarn::platform

#include "platform/console.hpp"

#include <signal.h>
#include <unistd.h>

namespace quarn::platform {

void set_up_process_signals() {
    // A closed pipe on stdout is a write error to report (run_command_line does), not a silent
    // death by signal; children get SIGPIPE's default back from the process runner. SIGCHLD
    // ignored by whoever started us would make every child's status unobtainable.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
}

std::vector<std::string> command_line_args(int argc, char** argv) {
    return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace quarn::platform

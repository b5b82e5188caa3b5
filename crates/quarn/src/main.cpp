// The process entry: the only place that ends the process, and the only place that sets
// process-wide signal dispositions.
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "base/io.hpp"
#include "platform/clock.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/ctx.hpp"

int main(int argc, char** argv) {
    // A closed pipe on stdout is a write error to report (run_command_line does), not a silent
    // death by signal; children get SIGPIPE's default back from the process runner. SIGCHLD
    // ignored by whoever started us would make every child's status unobtainable.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    // stdout through a buffer that remembers why a write failed.
    quarn::FdOutBuf stdout_buf(STDOUT_FILENO);
    std::cout.rdbuf(&stdout_buf);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    quarn::Ctx ctx{std::cout,
                   std::cerr,
                   quarn::Env::from_process(),
                   quarn::repo_root,
                   quarn::current_dir_or_stop,
                   quarn::platform::wall_clock,
                   static_cast<uint64_t>(::getpid())};
    int code = quarn::run_command_line(ctx, args);
    std::cout.flush();
    std::cout.rdbuf(nullptr);
    return code;
}

// The process entry: the only place that ends the process, and the only place that sets
// process-wide signal dispositions.
#include <iostream>

#include "base/io.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/proc_probe.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/ctx.hpp"

int main(int argc, char** argv) {
    quarn::platform::set_up_process_signals();
    // stdout through a buffer that remembers why a write failed.
    quarn::FdOutBuf stdout_buf(quarn::platform::kStdoutFd);
    std::cout.rdbuf(&stdout_buf);
    std::vector<std::string> args = quarn::platform::command_line_args(argc, argv);
    quarn::Ctx ctx{std::cout,
                   std::cerr,
                   quarn::Env::from_process(),
                   quarn::repo_root,
                   quarn::current_dir_or_stop,
                   quarn::platform::wall_clock,
                   quarn::platform::current_pid(),
                   quarn::platform::stderr_is_terminal() ? &std::cerr : nullptr};
    int code = quarn::run_command_line(ctx, args);
    std::cout.flush();
    std::cout.rdbuf(nullptr);
    return code;
}

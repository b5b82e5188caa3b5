// quarn over a work tree named on its command line instead of the one recorded at build time, so that
// bench/scaling can time the commands and check steps that read a work tree on inputs it generates.
//
//   quarn_at <work-tree root> <word>...     the command line, as quarn runs it
//   quarn_at <work-tree root> step <n>      check step n (1 to 10) alone
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/text.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/proc_probe.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/ctx.hpp"

int main(int argc, char** argv) {
    using namespace quarn;
    if (argc < 3) {
        std::cerr << "usage: quarn_at <work-tree root> <word>...\n";
        return 2;
    }
    platform::set_up_process_signals();
    FdOutBuf stdout_buf(platform::kStdoutFd);
    std::cout.rdbuf(&stdout_buf);
    std::string root = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    Ctx ctx{std::cout,
            std::cerr,
            Env::from_process(),
            [root] { return root; },
            current_dir_or_stop,
            platform::wall_clock,
            platform::current_pid()};
    int code = 2;
    if (args.size() == 2 && args[0] == "step") {
        auto n = parse_uint<size_t>(args[1]);
        if (n && *n >= 1 && *n <= std::size(kCheckSteps) && kCheckSteps[*n - 1].run) {
            code = run_guarded(ctx, [&] { kCheckSteps[*n - 1].run(ctx); });
        } else {
            std::cerr << "quarn_at: no check step " << args[1] << "\n";
        }
    } else {
        code = run_command_line(ctx, args);
    }
    std::cout.flush();
    std::cout.rdbuf(nullptr);
    return code;
}

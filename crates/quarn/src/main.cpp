// The process entry: the only place that ends the process.
#include <iostream>

#include "platform/clock.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/ctx.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    quarn::Ctx ctx{std::cout, std::cerr, quarn::Env::from_process(), quarn::repo_root,
                   quarn::platform::wall_clock};
    int code = quarn::run_command_line(ctx, args);
    std::cout.flush();
    return code;
}

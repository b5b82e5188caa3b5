// One step of `check` over the work tree named on the command line, for timing and peak memory under
// /usr/bin/time (the check-step shapes of bench/scaling): `quarn check` itself always reads the tree
// it was built from. The step's report goes to standard error; the exit code is the step's own.
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/env.hpp"
#include "base/io.hpp"
#include "base/stop.hpp"
#include "platform/clock.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/ctx.hpp"

int main(int argc, char** argv) {
    const int step = argc == 3 ? std::atoi(argv[2]) : 0;
    if (step < 1 || step > 10) {
        std::cerr << "usage: check_step_once <work-tree root> <step 1..10>\n";
        return 2;
    }
    const std::string root = argv[1];
    quarn::Ctx ctx{std::cout,
                   std::cerr,
                   quarn::Env::from_process(),
                   [root] { return root; },
                   quarn::current_dir_or_stop,
                   quarn::platform::wall_clock,
                   0};
    try {
        quarn::kCheckSteps[step - 1].run(ctx);
    } catch (const quarn::Exit& e) {
        return e.code;
    } catch (const quarn::Stop& s) {
        std::cerr << s.message << '\n';
        return 101;
    }
    return 0;
}

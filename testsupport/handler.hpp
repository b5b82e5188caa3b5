// Running handlers in-process: a context over string streams, and one command line run as the
// process would run it (exit code, stdout, stderr, the stop's message).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "quarn/src/ctx.hpp"

namespace quarn::testing {

// 2023-11-14T22:13:20Z, the clock of every in-process run unless a test sets its own.
inline constexpr uint64_t kTestNowMs = 1'700'000'000'000;

// A Ctx writing to string streams, with a given environment, root and clock.
struct TestCtx {
    std::ostringstream out, err;
    Ctx ctx;
    explicit TestCtx(Env env = {}, std::string root = "/nonexistent-root", uint64_t now_ms = kTestNowMs);
    operator Ctx&() { return ctx; }
};

struct HandlerRun {
    int code = -1;
    std::string out, err;
    // For exit 101: the stop's message (stderr without the "thread 'main' stopped at …:" line and
    // the final line end); else empty.
    std::string message;
};

// Runs `args` (subcommand first) through the dispatcher as `main` would.
HandlerRun run_cli(const std::vector<std::string>& args, Env env = {}, std::string root = "/nonexistent-root",
                   uint64_t now_ms = kTestNowMs);

}  // namespace quarn::testing

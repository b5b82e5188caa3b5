// Running handlers in-process: a context over string streams, and one command line run as the
// process would run it (exit code, stdout, stderr, the stop's message).
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "quarn/src/ctx.hpp"

namespace quarn::testing {

// 2023-11-14T22:13:20Z, the clock of every in-process run unless a test sets its own.
inline constexpr uint64_t kTestNowMs = 1'700'000'000'000;

// A Ctx writing to string streams, with a given environment, root and clock; the current folder and
// the process id are the process's own unless a test sets others.
struct TestCtx {
    std::ostringstream out, err;
    Ctx ctx;
    explicit TestCtx(Env env = {}, std::string root = "/nonexistent-root", uint64_t now_ms = kTestNowMs);
    operator Ctx&() { return ctx; }
};

struct HandlerRun {
    int code = -1;  // 0 when the handler returned, the Exit's code, or 101 for a stop
    std::string out, err;
    // For exit 101: the stop's message (without the "thread 'main' stopped at …:" line and the
    // final line end); else empty.
    std::string message;
};

// Runs `args` (subcommand first) through the dispatcher as `main` would; `err` ends with the
// stop's text when it stopped.
HandlerRun run_cli(const std::vector<std::string>& args, Env env = {}, std::string root = "/nonexistent-root",
                   uint64_t now_ms = kTestNowMs);

// Calls one handler (or any part of one) directly on a TestCtx: what it wrote, how it ended. With no
// dispatcher around it, nothing prints the stop: `err` is the handler's own output and the stop is
// in `code` and `message`. Exceptions other than Stop and Exit pass through.
HandlerRun run_handler(const std::function<void(Ctx&)>& handler, Env env = {},
                       std::string root = "/nonexistent-root", uint64_t now_ms = kTestNowMs);
// The same on a context the test has set up.
HandlerRun run_handler_on(TestCtx& t, const std::function<void(Ctx&)>& handler);

// The message of the stop that `f` ends with; a test failure, and "(no stop)", when it returns.
std::string stop_message(const std::function<void()>& f);

}  // namespace quarn::testing

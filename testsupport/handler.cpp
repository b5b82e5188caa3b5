/*
 * Gives handlers a Ctx that writes to string streams and reads a fixed root and clock, then runs
 * them in one of two ways. run_cli goes through the dispatcher and recovers the stop's message
 * from stderr. run_handler and run_handler_on call the handler directly and turn Stop and Exit
 * into an exit code. stop_message expects its function to stop.
 */
#include "testsupport/handler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "quarn/src/cli.hpp"

namespace quarn::testing {

// The ctx member is built from out and err, which works only because those streams are declared
// before ctx in TestCtx.
TestCtx::TestCtx(Env env, std::string root, uint64_t now_ms)
    : ctx{out,
          err,
          std::move(env),
          [root] { return root; },
          current_dir_or_stop,
          [now_ms] {
              // Splits milliseconds into seconds and nanoseconds: 1'700'000'000'123 gives
              // {1'700'000'000, 123'000'000}.
              return WallTime{static_cast<int64_t>(now_ms / 1000),
                              static_cast<int64_t>(now_ms % 1000) * 1'000'000};
          },
          static_cast<uint64_t>(::getpid())} {}

HandlerRun run_cli(const std::vector<std::string>& args, Env env, std::string root, uint64_t now_ms) {
    TestCtx t(std::move(env), std::move(root), now_ms);
    HandlerRun r;
    r.code = run_command_line(t, args);
    r.out = t.out.str();
    r.err = t.err.str();
    // Takes everything after the header line and drops one final line end: "thread 'main' stopped
    // at a:1:\nboom\n" gives "boom". Without the header, message stays empty.
    if (r.code == code_of(ExitCode::Stopped)) {
        size_t head = r.err.find("thread 'main' stopped at ");
        size_t body = head == std::string::npos ? std::string::npos : r.err.find('\n', head);
        if (body != std::string::npos) {
            r.message = r.err.substr(body + 1);
            if (!r.message.empty() && r.message.back() == '\n') r.message.pop_back();
        }
    }
    return r;
}

HandlerRun run_handler(const std::function<void(Ctx&)>& handler, Env env, std::string root, uint64_t now_ms) {
    TestCtx t(std::move(env), std::move(root), now_ms);
    return run_handler_on(t, handler);
}

HandlerRun run_handler_on(TestCtx& t, const std::function<void(Ctx&)>& handler) {
    HandlerRun r;
    try {
        handler(t);
        r.code = code_of(ExitCode::Success);
    } catch (const Stop& s) {
        r.code = code_of(ExitCode::Stopped);
        r.message = s.message;
    } catch (const Exit& e) {
        r.code = e.code;
    }
    // The streams are read after the catch, so anything written before a throw is kept.
    r.out = t.out.str();
    r.err = t.err.str();
    return r;
}

std::string stop_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Stop& s) {
        return s.message;
    }
    // Records a non-fatal gtest failure, so the test goes on with the placeholder text.
    ADD_FAILURE() << "no stop";
    return "(no stop)";
}

}  // namespace quarn::testing

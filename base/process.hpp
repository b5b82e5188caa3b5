// The one process runner. No shell is involved: the program is found on the PATH of the
// environment the child gets, and started directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/io.hpp"

namespace quarn {

enum class Stdio { Inherit, Null, Capture };

// How long a captured child's pipes are read once it has exited. A program may leave a background
// process holding them (a git that starts one, `sleep 60 & echo $SEED`): what it printed within
// this long after its exit is all there is.
inline constexpr std::chrono::milliseconds kDrainAfterExit{2000};

// The most a captured stream may hold unless its command allows more: a program whose output never
// ends must not fill memory.
inline constexpr size_t kCaptureLimit = size_t{64} << 20;

struct Command {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_remove;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    // A captured stream that grows beyond its limit ends the run: the child is killed and the
    // outcome's capture_overflow names the limit.
    size_t out_limit = kCaptureLimit;
    size_t err_limit = kCaptureLimit;
    // Once the child has exited, its captured pipes are read for at most this long.
    std::chrono::milliseconds drain_after_exit = kDrainAfterExit;

    Command() = default;
    explicit Command(std::string prog, std::vector<std::string> a = {})
        : program(std::move(prog)), args(std::move(a)) {}
    Command& arg(std::string a) {
        args.push_back(std::move(a));
        return *this;
    }
    Command& env(std::string name, std::string value) {
        env_set.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Command& unset(std::string name) {
        env_remove.push_back(std::move(name));
        return *this;
    }
    Command& dir(std::string d) {
        cwd = std::move(d);
        return *this;
    }
};

struct Outcome {
    int start_errno = 0;  // 0 when the program started
    // Set when this program refused the start itself (start_errno is then the system's code of the
    // error's kind): the error's own text.
    std::optional<std::string> start_refusal;
    int wait_errno = 0;                      // the error of a wait that failed (the status is then unknown)
    bool exited = false;                     // ended by exit (else by a signal)
    int code = 0;                            // exit code, when exited
    int signal = 0;                          // terminating signal, when not exited
    std::optional<size_t> capture_overflow;  // the limit a captured stream passed
    std::string out, err;

    bool started() const { return start_errno == 0; }
    bool waited() const { return wait_errno == 0; }
    bool success() const { return started() && waited() && exited && code == 0 && !capture_overflow; }
    // The exit code; none for a signal death, a start failure or a failed wait.
    std::optional<int> exit_code() const;
    // "exit code: N", "signal: N (SIGNAME)", or "wait failed: {os error}".
    std::string status_text() const;
    // Why the program did not start: the system's error, or the refusal's.
    IoErr start_error() const;
};

// Runs `cmd` with the environment `env` changed by the command's own settings, and waits. The child
// keeps the signal dispositions it inherits (an ignored SIGHUP under nohup stays ignored) except
// SIGPIPE, which gets its default back; its signal mask is empty. Environment entries whose name is
// empty or holds "=" cannot be passed on and are dropped.
Outcome run(const Command& cmd, const Env& env);
// Standard streams inherited.
Outcome status(Command cmd, const Env& env);
// stdin from /dev/null, stdout and stderr captured.
Outcome output(Command cmd, const Env& env);

// Each system's half of `run` (platform/<system>/base/process.cpp). `run` (base/process.cpp) asks
// for the child's environment, refuses a start that no system can make, and hands the rest over.
// `env` changed by the command's own settings, less the entries whose name cannot be passed on.
Env child_env(const Command& cmd, const Env& env);
// Starts the program of `cmd` with the environment `env` (child_env's; no NUL in it, nor in the
// program and its folder) and waits for it.
Outcome start_and_wait(const Command& cmd, const Env& env);
// The checks that do not depend on the system, for each system's half.
// Whether an argument holds a NUL, which no command line can pass on.
bool args_hold_nul(const Command& cmd);
// Writes out what this process has buffered: the child writes to the same streams, and what we
// printed must come first.
void flush_before_child();

// The program and each argument debug-quoted, joined by single spaces.
std::string command_debug(const Command& cmd);

// "{what} output exceeds {N} MiB", N the limit in MiB.
std::string capture_overflow_text(std::string_view what, size_t limit);

// Stops (exit 101) with capture_overflow_text when a captured stream of `o` passed its limit; the
// stop names the caller's line.
void stop_on_capture_overflow(const Outcome& o, std::string_view what,
                              std::source_location loc = std::source_location::current());

}  // namespace quarn

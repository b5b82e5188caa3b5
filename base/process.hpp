// The one process runner. No shell is involved: the program is found on the PATH of the
// environment the child gets, and started directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/io.hpp"

namespace quarn {

enum class Stdio { Inherit, Null, Capture };

// The usual Command::drain_after_exit for a program that may leave a background process holding
// its pipes (a seed command, a help call): what it printed within this long after its exit is
// all there is.
inline constexpr std::chrono::milliseconds kDrainAfterExit{2000};

struct Command {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_remove;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    // A captured stream that grows beyond this many bytes ends the run: the child is killed and
    // the outcome says capture_overflow (a program whose output never ends must not fill memory).
    std::optional<size_t> capture_limit;
    // Once the child has exited, its captured pipes are read for at most this long: a background
    // process it left behind may hold them open for ever. Unset: read until both pipes close.
    std::optional<std::chrono::milliseconds> drain_after_exit;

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
    int wait_errno = 0;             // the error of a wait that failed (the status is then unknown)
    bool exited = false;            // ended by exit (else by a signal)
    int code = 0;                   // exit code, when exited
    int signal = 0;                 // terminating signal, when not exited
    bool capture_overflow = false;  // a captured stream passed Command::capture_limit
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

// The program and each argument debug-quoted, joined by single spaces.
std::string command_debug(const Command& cmd);

}  // namespace quarn

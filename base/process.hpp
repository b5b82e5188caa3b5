// The one process runner. No shell is involved: the program is found on the PATH of the
// environment the child gets, and started directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"

namespace quarn {

enum class Stdio { Inherit, Null, Capture };

struct Command {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_remove;
    Stdio in = Stdio::Inherit;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;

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
    bool exited = false;  // ended by exit (else by a signal)
    int code = 0;         // exit code, when exited
    int signal = 0;       // terminating signal, when not exited
    std::string out, err;

    bool started() const { return start_errno == 0; }
    bool success() const { return started() && exited && code == 0; }
    // The exit code; none for a signal death or a start failure.
    std::optional<int> exit_code() const;
    // "exit code: N" or "signal: N (SIGNAME)".
    std::string status_text() const;
};

// Runs `cmd` with the environment `env` changed by the command's own settings, and waits.
Outcome run(const Command& cmd, const Env& env);
// Standard streams inherited.
Outcome status(Command cmd, const Env& env);
// stdin from /dev/null, stdout and stderr captured.
Outcome output(Command cmd, const Env& env);

// The program and each argument debug-quoted, joined by single spaces.
std::string command_debug(const Command& cmd);

}  // namespace quarn

// The one way to ask git something: stdin from /dev/null, both streams captured, and a failure typed
// so that each caller can word it its own way and tell one exit code from another.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/result.hpp"

namespace quarn {

struct GitCall {
    std::vector<std::string> args;
    // `git -C <repo>`: git moves there itself, so a folder that is not there is git's failure.
    std::optional<std::string> repo;
    std::optional<std::string> cwd;       // the folder git starts in; unset: ours
    std::vector<std::string> env_remove;  // variables kept from git's environment

    explicit GitCall(std::vector<std::string> a) : args(std::move(a)) {}
    GitCall& in_repo(std::string r) {
        repo = std::move(r);
        return *this;
    }
    GitCall& dir(std::optional<std::string> d) {
        cwd = std::move(d);
        return *this;
    }
    GitCall& unset(std::string name) {
        env_remove.push_back(std::move(name));
        return *this;
    }
};

struct GitError {
    enum class Kind {
        NotStarted,  // git could not be started: `start_errno` says why
        Failed,      // git ran and did not succeed: `exit_code` and `err` say how
    };
    Kind kind = Kind::Failed;
    int start_errno = 0;
    // Its exit code; none when a signal ended it or its status was lost.
    std::optional<int> exit_code;
    std::string err;  // what git wrote to stderr, as bytes
};

// git's stdout, as bytes, when it exits 0. Its streams are bounded as every captured child's
// (base/process.hpp); a stream past its limit stops the run (exit 101) with
// "git {subcommand} output exceeds 64 MiB".
Result<std::string, GitError> git(const Env& env, const GitCall& call);

}  // namespace quarn

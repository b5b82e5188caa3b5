/*
 * Turns a GitCall into a git Command, runs it with its output captured, and returns stdout on
 * success or a typed GitError.
 */
#include "base/git.hpp"

#include "base/process.hpp"

namespace quarn {

Result<std::string, GitError> git(const Env& env, const GitCall& call) {
    Command cmd("git");
    // -C and its folder go before the caller's arguments, since git takes -C as an option ahead of
    // the subcommand.
    if (call.repo) cmd.args = {"-C", *call.repo};
    cmd.args.insert(cmd.args.end(), call.args.begin(), call.args.end());
    cmd.cwd = call.cwd;
    cmd.env_remove = call.env_remove;
    Outcome o = output(std::move(cmd), env);
    // Named by its subcommand: "git show output exceeds 64 MiB".
    stop_on_capture_overflow(o, call.args.empty() ? "git" : "git " + call.args.front());
    // A start failure keeps only errno; a run that failed keeps its exit code, which may be none,
    // and its stderr.
    if (!o.started()) return Err{GitError{GitError::Kind::NotStarted, o.start_errno, std::nullopt, {}}};
    if (!o.success()) return Err{GitError{GitError::Kind::Failed, 0, o.exit_code(), std::move(o.err)}};
    return std::move(o.out);
}

}  // namespace quarn

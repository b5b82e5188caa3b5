// The command entry: the subcommand table, the check steps, the usage text and the run of one
// command line.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/stop.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

using Handler = void (*)(Ctx& ctx, const Words& rest);
using CheckFn = void (*)(Ctx& ctx);

inline constexpr int kUnlisted = 0;

struct Subcommand {
    std::string_view word;
    Handler run;  // `rest`: the words after the subcommand
    // Where the subcommand stands in the usage text (from 1), or kUnlisted; and what follows its
    // word there.
    int usage_place;
    std::string_view usage = {};
    // The subcommand needs at least one word, and without one stops with its own usage.
    bool needs_a_word = false;
};

struct CheckStep {
    std::string_view name;
    CheckFn run;
};

// The 22 subcommands in the order the first word is compared with them.
extern const Subcommand kSubcommands[22];
// The ten steps of `check`, in their order.
extern const CheckStep kCheckSteps[10];

// The usage text, line end included: every listed subcommand's word and usage, in usage order.
extern const std::string_view kUsage;

// Dispatches one command line (the arguments after the program name); returns normally for exit 0
// and throws Stop or Exit otherwise.
void dispatch(Ctx& ctx, const Words& args);

// Runs `body` as main runs a handler and returns the exit code: a Stop (and any other exception;
// std::bad_alloc as "memory allocation failed") is written to ctx.err as stop_text and gives 101,
// an Exit gives its code. ctx.out is flushed first; when a write or flush of it failed, the run
// stops with "failed printing to stdout: {error}" instead of reporting success or its own code.
int run_guarded(Ctx& ctx, const std::function<void()>& body);

// Runs one command line as the process would: the exit code, with a stop's text written to ctx.err.
// Raw arguments are checked for valid UTF-8 first; any other exception becomes a stop as well.
int run_command_line(Ctx& ctx, const std::vector<std::string>& raw_args);

// The text of a stop as the process writes it to stderr:
// "thread 'main' stopped at {file}:{line}:\n{message}\n".
std::string stop_text(const Stop& s);

// The second ancestor of the package folder; stops with "repo root" when there is none.
std::string repo_root_from(std::string_view package_dir);
// repo_root_from(recorded_package_dir()).
std::string repo_root();

}  // namespace quarn

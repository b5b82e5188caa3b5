// The generated documentation pages and their drift gate: `gen` writes the CLI reference page
// (made from the vek program's own --help output) and the changelog page; step 2 of `check`
// renders both afresh and fails when a checked-in page differs.
//
// Errors are the whole report text; `gen_docs` prints the first one and ends the run with exit 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/page.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

// A command tree deeper than this is refused rather than walked: a program whose help lists a
// command that lists it again would otherwise start processes forever.
inline constexpr size_t kMaxCommandDepth = 64;

// Runs `cargo build -q -p vek --bin vek` (cargo from the PATH of ctx.env) in `root` with inherited
// streams and returns the executable's path. Stops (exit 101) when cargo cannot start or fails.
std::string build_cli(Ctx& ctx, const std::string& root);

// The words of one help call for a command path: "api" as the first word takes "--adapter x".
std::vector<std::string> help_argv(const std::vector<std::string>& path);

// Runs `exe words... --help` (stdin empty, output captured and bounded as every captured child's,
// base/process.hpp) and returns its output decoded, with "vek.exe" named "vek" and LF line ends. A
// failed start, a failed run (its stderr shown with control characters escaped), output beyond the
// capture limit ("quarn: help output of {exe} exceeds 64 MiB") and an empty or blank output are
// errors.
GenResult<std::string> help_text(const Env& env, const std::string& exe,
                                 const std::vector<std::string>& words);

// The command names listed in the "Commands:" blocks of a help text, in order, duplicates kept,
// "help" left out.
std::vector<std::string> help_subcommands(std::string_view help);

// The whole tree's bounds: a program whose help lists large texts, or many commands at each level,
// must not make gen hold or write gigabytes, or start millions of processes.
inline constexpr size_t kMaxHelpTotal = size_t{256} << 20;
inline constexpr size_t kMaxCommands = 10000;

// What one walk of the tree has used so far: help text (bytes, as decoded) and help calls.
struct HelpBudget {
    size_t bytes = 0;
    size_t commands = 0;
};

// Appends the section of `path` and then, depth first, those of all its subcommands, each name
// once per parent. Errors past the bounds: "quarn: help output of {exe} exceeds 256 MiB in total",
// "quarn: command tree of {exe} has more than 10000 commands".
GenResult<Unit> render_command_section(const Env& env, const std::string& exe, std::string& page,
                                       const std::vector<std::string>& path, HelpBudget& budget);

// The whole CLI reference page.
GenResult<std::string> render_cli_reference(const Env& env, const std::string& exe);

// The gate of the CLI reference page.
GenResult<Unit> gen_cli_reference(Ctx& ctx, const std::string& root, const std::string& exe, GenMode mode);

}  // namespace quarn

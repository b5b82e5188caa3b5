// The command entry: the subcommand table, the usage text and the run of one command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.hpp"

namespace quarn {

using Words = std::vector<std::string>;

struct Subcommand {
    std::string_view word;
    void (*run)(Ctx& ctx, const Words& rest);  // `rest`: the words after the subcommand
};

// The 22 subcommands in the order the first word is compared with them.
extern const Subcommand kSubcommands[22];

// The usage text, line end included.
extern const std::string_view kUsage;

// Dispatches one command line (the arguments after the program name); returns normally for exit 0
// and throws Stop or Exit otherwise.
void dispatch(Ctx& ctx, const Words& args);

// Runs one command line as the process would: the exit code, with a stop's text written to ctx.err.
// Raw arguments are checked for valid UTF-8 first.
int run_command_line(Ctx& ctx, const std::vector<std::string>& raw_args);

// The second ancestor of the package folder; stops with "repo root" when there is none.
std::string repo_root_from(std::string_view package_dir);
// repo_root_from(recorded_package_dir()).
std::string repo_root();

}  // namespace quarn

// The vocabulary every command module shares, without pulling in the dispatcher.
#pragma once

#include <string>
#include <vector>

namespace quarn {

// The words of a command line after the subcommand.
using Words = std::vector<std::string>;

// `gen` writes the generated pages; `check` compares them with what is checked in.
enum class GenMode { Write, Compare };

}  // namespace quarn

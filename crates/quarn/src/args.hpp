// The option helpers of the developer tools. They are deliberately loose (no error for a flag
// without its value, a value may itself look like a flag): each command decides what is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarn/src/words.hpp"

namespace quarn {

// The value right after the first `flag`.
std::optional<std::string> arg_value(const Words& words, std::string_view flag);
// Every value, scanning every position (a value may itself be the flag).
Words arg_values(const Words& words, std::string_view flag);
// The flag anywhere among the words, even where it stands as another option's value.
bool has_flag(const Words& words, std::string_view flag);

}  // namespace quarn

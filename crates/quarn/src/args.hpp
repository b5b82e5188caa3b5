// The option helpers of the developer tools. They are deliberately loose (no error for a flag
// without its value, a value may itself look like a flag): each command decides what is missing.
#pragma once

#include <initializer_list>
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

// For the commands that refuse words they do not know: the first word that starts with "-" and is
// neither one of the command's options (`valued`, which take the word after them, or `flags`) nor
// the word right after a valued option (that word is the option's value whatever it looks like, as
// arg_value reads it). Nothing when every word is accounted for. A misspelt option, or the
// "--opt=value" form, would otherwise be passed over and the command run on its defaults.
std::optional<std::string> first_unknown_option(const Words& words,
                                                std::initializer_list<std::string_view> valued,
                                                std::initializer_list<std::string_view> flags = {});

}  // namespace quarn

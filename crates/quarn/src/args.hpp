// The option helpers of the developer tools. They are deliberately loose (no error for a flag
// without its value, a value may itself look like a flag): each command decides what is missing.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/src/ctx.hpp"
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
// For those commands: when first_unknown_option finds a word, writes `usage` (line end included)
// to standard error and ends with exit code 2, before the command reads or writes anything.
void refuse_unknown_options(Ctx& ctx, const Words& words, std::string_view usage,
                            std::initializer_list<std::string_view> valued,
                            std::initializer_list<std::string_view> flags = {});

// The word after a valued option, or nothing when the option is the last word.
using OptionValue = std::optional<std::string>;

// The value of an option that must have one: stops with `usage` when the option is the last word.
const std::string& required_value(const OptionValue& v, std::string_view usage);

// The value of an option that names where a command writes (a home or stage folder, a state
// file): when it is missing or empty, stops with `usage` before anything is read or written, rather
// than fall back to a default place, which may be a real node's home.
const std::string& place_value(const OptionValue& v, std::string_view usage);

// One option of a command's table and what the command does with it.
struct OptionRule {
    std::string_view name;
    bool valued = false;
    std::function<void(const OptionValue&)> take;

    // Handed the word after it, whatever that looks like, and takes it.
    static OptionRule value(std::string_view name, std::function<void(const OptionValue&)> take) {
        return {name, true, std::move(take)};
    }
    static OptionRule flag(std::string_view name, std::function<void()> take) {
        return {name, false, [take = std::move(take)](const OptionValue&) { take(); }};
    }
};

// The strict reading of the commands that know every word they take: left to right, each option of
// `table` is handed to its rule as it comes (twice when given twice), so a rule that stops does so
// before any later word is looked at. The first word that is no option of the table ends the
// reading and is returned, for the command to refuse in its own way; with `other`, such a word is
// handed to it instead and the reading goes on.
std::optional<std::string> read_option_table(const Words& words, std::span<const OptionRule> table,
                                             const std::function<void(const std::string&)>& other = {});

}  // namespace quarn

/*
 * Reads a command's words as options without enforcing their form: lookups return the value after
 * a flag, every such value, or whether a flag appears at all, and the table reader hands each
 * known option, with the word after it when valued, to that option's rule in order. Only
 * required_value, place_value and refuse_unknown_options end the program, stopping or exiting with
 * the usage text when a value is absent or a dash-word is unknown. Callers check the words with
 * these before acting on them.
 */
#include "quarn/src/args.hpp"

#include <algorithm>
#include <ostream>

#include "base/stop.hpp"

namespace quarn {

std::optional<std::string> arg_value(const Words& words, std::string_view flag) {
    auto it = std::find(words.begin(), words.end(), flag);
    // Only the first occurrence counts, so for {"--top","5","--top","9"} the result is "5"; a flag
    // in the last position has no value.
    if (it == words.end() || it + 1 == words.end()) return std::nullopt;
    return *(it + 1);
}

Words arg_values(const Words& words, std::string_view flag) {
    Words out;
    // For {"-k","-k","x"} both positions match, giving {"-k","x"}; a trailing flag is skipped by
    // the bound.
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == flag) out.push_back(words[i + 1]);
    return out;
}

bool has_flag(const Words& words, std::string_view flag) {
    return std::find(words.begin(), words.end(), flag) != words.end();
}

std::optional<std::string> first_unknown_option(const Words& words,
                                                std::initializer_list<std::string_view> valued,
                                                std::initializer_list<std::string_view> flags) {
    auto among = [](std::initializer_list<std::string_view> names, std::string_view w) {
        return std::find(names.begin(), names.end(), w) != names.end();
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!w.starts_with('-') || among(valued, w) || among(flags, w)) continue;
        // A dash-word right after a valued option is that option's value, so "--ledger -x" is
        // accepted.
        if (i > 0 && among(valued, words[i - 1])) continue;
        return w;
    }
    return std::nullopt;
}

std::optional<std::string> read_option_table(const Words& words, std::span<const OptionRule> table,
                                             const std::function<void(const std::string&)>& other) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto rule =
            std::find_if(table.begin(), table.end(), [&](const OptionRule& r) { return r.name == w; });
        if (rule == table.end()) {
            // Rules of earlier options have already run when the unknown word is returned.
            if (!other) return w;
            other(w);
            continue;
        }
        OptionValue value;
        // A valued option as the last word still runs its rule, with an empty value; ++i keeps the
        // value from being read as an option.
        if (rule->valued && i + 1 < words.size()) value = words[++i];
        rule->take(value);
    }
    return std::nullopt;
}

const std::string& required_value(const OptionValue& v, std::string_view usage) {
    if (!v) stop(std::string(usage));
    return *v;
}

const std::string& place_value(const OptionValue& v, std::string_view usage) {
    const std::string& value = required_value(v, usage);
    // An explicitly empty value stops here too, not only a missing one.
    if (value.empty()) stop(std::string(usage));
    return value;
}

void refuse_unknown_options(Ctx& ctx, const Words& words, std::string_view usage,
                            std::initializer_list<std::string_view> valued,
                            std::initializer_list<std::string_view> flags) {
    if (!first_unknown_option(words, valued, flags)) return;
    ctx.err << usage;
    exit_with(ExitCode::Usage);
}

}  // namespace quarn

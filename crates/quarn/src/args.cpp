#include "quarn/src/args.hpp"

#include <algorithm>

namespace quarn {

std::optional<std::string> arg_value(const Words& words, std::string_view flag) {
    auto it = std::find(words.begin(), words.end(), flag);
    if (it == words.end() || it + 1 == words.end()) return std::nullopt;
    return *(it + 1);
}

Words arg_values(const Words& words, std::string_view flag) {
    Words out;
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == flag) out.push_back(words[i + 1]);
    return out;
}

bool has_flag(const Words& words, std::string_view flag) {
    return std::find(words.begin(), words.end(), flag) != words.end();
}

}  // namespace quarn

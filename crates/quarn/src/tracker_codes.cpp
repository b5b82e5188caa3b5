#include "quarn/src/tracker_codes.hpp"

#include "base/text.hpp"

namespace quarn {

namespace {

bool is_code_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '#';
}

bool at_word_start(std::string_view text, size_t i) {
    return i == 0 || !is_ascii_alnum(text[i - 1]);
}

ByteRange code_at(std::string_view text, size_t start) {
    return {start, start + code_token(text.substr(start)).size()};
}

}  // namespace

std::string_view code_token(std::string_view from) {
    size_t n = 0;
    while (n < from.size() && is_code_char(from[n])) ++n;
    return from.substr(0, n);
}

std::vector<ByteRange> find_tracker_codes(std::string_view text) {
    struct Form {
        std::string_view prefix;
        bool (*next_ok)(char32_t);
    };
    static constexpr Form kForms[] = {{"REQ-", is_ascii_upper},
                                      {"ADR-", is_ascii_digit},
                                      {"F-", is_ascii_digit},
                                      {"releases#", is_ascii_digit}};

    std::vector<ByteRange> spans;
    for (const Form& form : kForms) {
        for (size_t at = 0; (at = text.find(form.prefix, at)) != std::string_view::npos;
             at += form.prefix.size()) {
            size_t next = at + form.prefix.size();
            if (at_word_start(text, at) && next < text.size() && form.next_ok(text[next]))
                spans.push_back(code_at(text, at));
        }
    }
    // "M" + digits + "-W" + digit: found from its "-W", since the digits before it vary in number.
    for (size_t at = 0; (at = text.find("-W", at)) != std::string_view::npos; at += 2) {
        if (at + 2 >= text.size() || !is_ascii_digit(text[at + 2])) continue;
        size_t digits = at;
        while (digits > 0 && is_ascii_digit(text[digits - 1])) --digits;
        if (digits == at || digits == 0) continue;
        size_t m = digits - 1;
        if (text[m] != 'M' || !at_word_start(text, m)) continue;
        spans.push_back(code_at(text, m));
    }
    return spans;
}

}  // namespace quarn

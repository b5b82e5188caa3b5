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

// The spans of codes found in text order. Codes chained without a break ("REQ-A-REQ-A-…") lie in
// one run of code characters and all end where it ends, so the run's end is sought once, not once
// per code.
class CodeSpans {
  public:
    CodeSpans(std::string_view text, std::vector<ByteRange>& out) : text_(text), out_(out) {}
    void add(size_t start) {
        if (start < run_start_ || start >= run_end_) {
            run_start_ = start;
            run_end_ = start + code_token(text_.substr(start)).size();
        }
        out_.push_back({start, run_end_});
    }

  private:
    std::string_view text_;
    std::vector<ByteRange>& out_;
    size_t run_start_ = 0, run_end_ = 0;  // every character in between is a code character
};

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
    CodeSpans codes(text, spans);
    for (const Form& form : kForms) {
        for (size_t at = 0; (at = text.find(form.prefix, at)) != std::string_view::npos;
             at += form.prefix.size()) {
            size_t next = at + form.prefix.size();
            if (at_word_start(text, at) && next < text.size() && form.next_ok(text[next])) codes.add(at);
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
        codes.add(m);
    }
    return spans;
}

}  // namespace quarn

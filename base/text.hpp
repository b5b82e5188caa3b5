// Text functions whose results the program's output depends on byte for byte. They follow the
// definitions of the Rust standard library (which the reports' texts assume), not the C library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quarn {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s);

// One U+FFFD per maximal ill-formed subpart, as String::from_utf8_lossy.
std::string lossy_utf8(std::string_view s);

// Length of the well-formed sequence starting at s[i], or minus the length of its maximal
// ill-formed subpart (at least one byte).
int utf8_sequence_length(std::string_view s, size_t i);

// Decodes the scalar value at s[i] and advances i. `s` must be valid UTF-8.
char32_t next_char(std::string_view s, size_t& i);

void append_utf8(std::string& out, char32_t c);

// Number of Unicode scalar values in valid UTF-8.
size_t char_count(std::string_view s);

// The lines of a text as Rust's str::lines splits them: at LF, one CR directly before an LF dropped,
// no empty line after a final LF. A view: each line is found when the walk reaches it, so a text of
// millions of short lines costs nothing per line.
class Lines {
  public:
    class iterator {
      public:
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using reference = std::string_view;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        std::string_view operator*() const { return line_; }
        iterator& operator++() {
            *this = iterator(text_, next_, index_ + 1);
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const iterator& other) const { return start_ == other.start_; }
        // The line's place in the text, from 0.
        size_t index() const { return index_; }

      private:
        friend class Lines;
        iterator(std::string_view text, size_t start, size_t index);

        std::string_view text_;
        std::string_view line_;
        size_t start_ = 0;  // where the line starts; the text's size at the end
        size_t next_ = 0;   // where the next line starts
        size_t index_ = 0;
    };

    explicit Lines(std::string_view text) : text_(text) {}
    iterator begin() const { return iterator(text_, 0, 0); }
    iterator end() const { return iterator(text_, text_.size(), 0); }

  private:
    std::string_view text_;
};

inline Lines lines(std::string_view s) {
    return Lines(s);
}

// Unicode White_Space (25 code points).
bool is_whitespace(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::vector<std::string_view> split_whitespace(std::string_view s);
bool is_blank(std::string_view s);

// Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// The ASCII classes and case of Rust's is_ascii_* and to_ascii_lowercase: no locale, and nothing
// above U+007F (nor a byte of a longer UTF-8 sequence) is in any class.
constexpr bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_upper(char32_t c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool is_ascii_lower(char32_t c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool is_ascii_alpha(char32_t c) {
    return is_ascii_upper(c) || is_ascii_lower(c);
}
constexpr bool is_ascii_alnum(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hexdigit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) {
    return is_ascii_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
    return is_ascii_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string ascii_lowercase(std::string_view s);

// The debug form of a string: quoted, with escapes for quotes, backslashes, controls, invisible
// and combining characters.
std::string debug_quote(std::string_view s);

// Outside text made safe for one of our own lines: the control characters U+0000-U+001F and
// U+007F-U+009F, and the characters that break or reorder a line on a terminal (U+2028, U+2029,
// U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), are written as the debug form writes them (\n,
// \r, \t, \0, \u{1b}, \u{202e}); every other character, and any byte that is not valid UTF-8,
// stays as it is. A forged file name, key id or step can then neither start a line of its own,
// move a terminal's cursor nor turn the rest of a line around.
std::string escape_controls(std::string_view s);

// Every run of 64 or more ASCII hex digits replaced by "<redacted>": a seed that a failing command
// echoed must not reach a terminal or a CI log.
std::string redact_hex_runs(std::string_view s);

// "[" + debug-quoted items joined by ", " + "]".
template <class Range>
std::string debug_list(const Range& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(std::string_view(item));
    }
    out += ']';
    return out;
}

// The first `n` Unicode scalar values of valid UTF-8 (all of it when shorter).
std::string_view take_chars(std::string_view s, size_t n);
// At most the first `max_bytes` bytes of valid UTF-8, cut back to the start of a character so that
// none is split (all of it when it fits).
std::string_view take_bytes(std::string_view s, size_t max_bytes);

// Full Unicode lower-casing in no language (final sigma, U+0130 to "i" + U+0307), as Rust's
// str::to_lowercase. Text that is not valid UTF-8 is returned unchanged.
std::string to_lowercase(std::string_view s);

// The one hex encoder: two lowercase digits per byte.
std::string hex_lower(std::span<const uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// The one hex-digit decoder under every hex reader (each keeps its own error texts): 0..15 for
// 0-9, a-f, A-F; nothing for any other byte.
std::optional<uint8_t> hex_digit(char c);

// Pad with spaces to `width` Unicode scalar values; a longer text is kept whole.
std::string pad_left(std::string_view s, size_t width);
std::string pad_right(std::string_view s, size_t width);

// Whether a formatted number shows "+" before a positive value.
enum class Sign { NegativeOnly, Always };

// printf "%.*f" (or "%+.*f" with Sign::Always): exact decimal value, ties to even.
std::string fmt_fixed(double x, int precision, Sign sign = Sign::NegativeOnly);

// Rust FromStr for unsigned integers: one optional "+", then one or more digits of the radix.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max, unsigned radix = 10);

template <class T>
std::optional<T> parse_uint(std::string_view s, unsigned radix = 10) {
    static_assert(std::is_unsigned_v<T>);
    auto v = parse_unsigned(s, static_cast<uint64_t>(T(~T(0))), radix);
    if (!v) return std::nullopt;
    return static_cast<T>(*v);
}

inline std::optional<uint64_t> parse_u64(std::string_view s) {
    return parse_uint<uint64_t>(s);
}

// A two-character hex piece read as from_str_radix(piece, 16) into a u8.
std::optional<uint8_t> hex_pair_u8(std::string_view piece);

// How a pair of hex characters becomes a byte: two hex digits, or from_str_radix (which also takes
// "+" and one digit).
enum class HexPair { Digits, Radix };

// Where hex text stopped decoding: a last lone character, or a pair that is no byte. `at` is the
// offset of the offending character (digits) or of the pair (radix, lone character).
struct HexFault {
    enum class Kind { OddLength, BadDigit } kind;
    size_t at;
};

// The one hex-to-bytes loop: hands each byte to `sink` in order and stops at the first fault, so
// a caller can write a secret straight into storage it wipes and name its own error texts.
template <class Sink>
std::optional<HexFault> decode_hex(std::string_view text, HexPair mode, Sink&& sink) {
    for (size_t i = 0; i < text.size(); i += 2) {
        if (i + 1 == text.size()) return HexFault{HexFault::Kind::OddLength, i};
        if (mode == HexPair::Radix) {
            auto b = hex_pair_u8(text.substr(i, 2));
            if (!b) return HexFault{HexFault::Kind::BadDigit, i};
            sink(*b);
            continue;
        }
        auto hi = hex_digit(text[i]);
        if (!hi) return HexFault{HexFault::Kind::BadDigit, i};
        auto lo = hex_digit(text[i + 1]);
        if (!lo) return HexFault{HexFault::Kind::BadDigit, i + 1};
        sink(static_cast<uint8_t>(*hi * 16 + *lo));
    }
    return std::nullopt;
}

}  // namespace quarn

/*
 * Implements the header's text helpers by the Rust standard library's rules. utf8_sequence_length
 * is the one validator: is_utf8, lossy_utf8 and escape_controls step through text by its result.
 * next_char and prev_char decode with no bounds or validity check and assume valid input.
 * Trimming, splitting, quoting and lower-casing decode scalar values and ask is_whitespace or the
 * unicode tables about each one. Counting, padding and cutting work on bytes alone by skipping
 * continuation bytes, and the number readers reject overflow rather than wrap.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/bytes.hpp"
#include "base/unicode.hpp"

namespace quarn {

// The lead byte is checked against the well-formed ranges, then each continuation byte in turn;
// the first byte outside its range ends the ill-formed subpart there.
int utf8_sequence_length(std::string_view s, size_t i) {
    // Past the end reads as -1, below every range, so a sequence cut off by the end of the text
    // fails like a bad byte.
    auto b = [&](size_t k) -> int { return i + k < s.size() ? static_cast<uint8_t>(s[i + k]) : -1; };
    int c0 = b(0);
    if (c0 < 0x80) return 1;
    int need;
    int lo = 0x80, hi = 0xBF;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        need = 1;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        need = 2;
        // E0 needs A0..BF next, which excludes overlong forms, and ED needs 80..9F, which excludes
        // surrogates. Below, F0 needs 90..BF and F4 needs 80..8F, which keeps values at or below
        // U+10FFFF.
        if (c0 == 0xE0) lo = 0xA0;
        if (c0 == 0xED) hi = 0x9F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        need = 3;
        if (c0 == 0xF0) lo = 0x90;
        if (c0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5..FF and a stray continuation byte: the ill-formed subpart is that one byte,
        // so the result is -1.
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        int c = b(static_cast<size_t>(k));
        int l = k == 1 ? lo : 0x80;
        int h = k == 1 ? hi : 0xBF;
        // The first k bytes form the ill-formed subpart. For E2 82 28, k = 2 fails and gives -2,
        // and 28 is then read as a character of its own.
        if (c < l || c > h) return -k;
    }
    return need + 1;
}

bool is_utf8(std::string_view s) {
    constexpr size_t kBlock = 64;
    for (size_t i = 0; i < s.size();) {
        // Source text is mostly ASCII: a block of such bytes at once, eight to a word, with one test of
        // the high bits for the block.
        if (i + kBlock <= s.size()) {
            auto word = [&s, i](size_t k) {
                uint64_t w;
                std::memcpy(&w, s.data() + i + 8 * k, 8);
                return w;
            };
            // OR of the eight 8-byte words, read with memcpy so no alignment is needed; any set
            // high bit marks the block as not all ASCII.
            const uint64_t any =
                word(0) | word(1) | word(2) | word(3) | word(4) | word(5) | word(6) | word(7);
            if ((any & 0x8080808080808080u) == 0) {
                i += kBlock;
                continue;
            }
        }
        // Character by character to the end of the block, so that text mostly not ASCII is not looked
        // at twice.
        for (const size_t stop = std::min(s.size(), i + kBlock); i < stop;) {
            int n = utf8_sequence_length(s, i);
            if (n < 0) return false;
            i += static_cast<size_t>(n);
        }
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int n = utf8_sequence_length(s, i);
        if (n > 0) {
            out.append(s.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            // One U+FFFD, then the whole ill-formed subpart is skipped: "\xE2\x82(" gives one
            // replacement followed by "(".
            out += "\xEF\xBF\xBD";
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

char32_t next_char(std::string_view s, size_t& i) {
    // The lead byte alone picks the length, so the input must be valid UTF-8.
    auto u = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k])); };
    char32_t c0 = u(0);
    if (c0 < 0x80) {
        i += 1;
        return c0;
    }
    if (c0 < 0xE0) {
        char32_t c = ((c0 & 0x1F) << 6) | (u(1) & 0x3F);
        i += 2;
        return c;
    }
    if (c0 < 0xF0) {
        char32_t c = ((c0 & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
        i += 3;
        return c;
    }
    char32_t c = ((c0 & 0x07) << 18) | ((u(1) & 0x3F) << 12) | ((u(2) & 0x3F) << 6) | (u(3) & 0x3F);
    i += 4;
    return c;
}

namespace {

// The scalar value that ends before s[i] (i > 0) in valid UTF-8; i moves back to its start.
char32_t prev_char(std::string_view s, size_t& i) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, then decodes forward from a
    // copy so that i stays at the start.
    do --i;
    while (i > 0 && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80);
    size_t at = i;
    return next_char(s, at);
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (char ch : s)
        if ((static_cast<uint8_t>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

Lines::iterator::iterator(std::string_view text, size_t start, size_t index)
    : text_(text), start_(start), next_(start), index_(index) {
    // At or past the end this is an end iterator: operator== compares only start_, so it equals
    // end() whatever its index.
    if (start >= text.size()) return;
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
        line_ = text.substr(start);
        next_ = text.size();
        return;
    }
    size_t end = nl;
    // Only a CR directly before the LF is dropped: "a\r\n" gives "a", while a lone "\r" stays in
    // the line.
    if (end > start && text[end - 1] == '\r') --end;
    line_ = text.substr(start, end - start);
    // For "a\n", next_ becomes 2, the text's size, so the next iterator equals end() and no empty
    // last line appears.
    next_ = nl + 1;
}

bool is_whitespace(char32_t c) {
    if (c <= 0x7F) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    return unicode::is_white_space(c);
}

std::string_view trim_start(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        if (!is_whitespace(next_char(s, j))) break;
        i = j;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        size_t start = end;
        // Walks back one scalar value at a time, so a multi-byte space such as U+3000 is trimmed
        // whole.
        if (!is_whitespace(prev_char(s, start))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    // word holds the start of the current word, or npos between words: "  a b" yields "a" and "b",
    // and whitespace runs give no empty pieces.
    size_t i = 0, word = std::string_view::npos;
    while (i < s.size()) {
        size_t j = i;
        bool ws = is_whitespace(next_char(s, j));
        if (ws && word != std::string_view::npos) {
            out.push_back(s.substr(word, i - word));
            word = std::string_view::npos;
        } else if (!ws && word == std::string_view::npos) {
            word = i;
        }
        i = j;
    }
    if (word != std::string_view::npos) out.push_back(s.substr(word));
    return out;
}

bool is_blank(std::string_view s) {
    return trim_start(s).empty();
}

bool is_alphanumeric(char32_t c) {
    // c | 0x20 maps A-Z onto a-z, and no other ASCII byte lands in a..z that way.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return unicode::is_alphanumeric(c);
}

namespace {

// Rust's debug escape of one character: \t \r \n \0 by name, any other as \u{hex}.
void append_char_escape(std::string& out, char32_t c) {
    switch (c) {
        case U'\t':
            out += "\\t";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\0':
            out += "\\0";
            return;
        default:
            break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
}

// The controls, and the characters that break a line or reorder what follows on a terminal: the
// line and paragraph separators and the bidirectional marks, embeddings, overrides and isolates.
bool is_line_breaking(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string escape_controls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int n = utf8_sequence_length(s, i);
        // Invalid bytes pass through unchanged, one ill-formed subpart at a time, so that
        // next_char is only given valid sequences.
        if (n < 0) {
            out.append(s.substr(i, static_cast<size_t>(-n)));
            i += static_cast<size_t>(-n);
            continue;
        }
        size_t start = i;
        char32_t c = next_char(s, i);
        if (is_line_breaking(c)) {
            append_char_escape(out, c);
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

std::string redact_hex_runs(std::string_view s) {
    auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t end = i;
        while (end < s.size() && is_hex(s[end])) ++end;
        // Only runs of 64 or more are replaced: "x" + 64 hex digits + "y" becomes "x<redacted>y",
        // while 63 digits stay.
        if (end - i >= 64) {
            out += "<redacted>";
        } else {
            out.append(s.substr(i, end - i));
        }
        // With no hex digit at i, that one byte is copied so the loop always advances.
        if (end == i) out += s[end++];
        i = end;
    }
    return out;
}

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        size_t start = i;
        char32_t c = next_char(s, i);
        switch (c) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            default:
                break;
        }
        bool plain_ascii = c >= 0x20 && c < 0x7F;
        if (plain_ascii || (c >= 0x80 && unicode::prints_as_itself(c))) {
            out.append(s.substr(start, i - start));
        } else {
            append_char_escape(out, c);
        }
    }
    out += '"';
    return out;
}

namespace {

// Whether the first character from `next` that is not Case_Ignorable is Cased: a capital sigma is
// final when that holds before it and not after it.
template <class Next>
bool cased_past_ignorables(Next next) {
    // Case_Ignorable characters are skipped; the first other character decides, and running out of
    // text counts as not cased.
    for (std::optional<char32_t> c = next(); c; c = next())
        if (!unicode::is_case_ignorable(*c)) return unicode::is_cased(*c);
    return false;
}

bool sigma_is_final(std::string_view s, size_t start, size_t end) {
    size_t back = start, ahead = end;
    // Looks back from the sigma's start and forward from its end. After a cased letter with
    // nothing cased following, it becomes final (U+03C2); a lone capital sigma has nothing cased
    // before it, so it becomes U+03C3.
    return cased_past_ignorables([&]() -> std::optional<char32_t> {
               if (back == 0) return std::nullopt;
               return prev_char(s, back);
           }) &&
           !cased_past_ignorables([&]() -> std::optional<char32_t> {
               if (ahead == s.size()) return std::nullopt;
               return next_char(s, ahead);
           });
}

}  // namespace

std::string to_lowercase(std::string_view s) {
    // Text that is not UTF-8 is returned whole rather than half lower-cased.
    if (!is_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char ch = s[i];
        if (static_cast<uint8_t>(ch) < 0x80) {
            out += ascii_lower(ch);
            ++i;
            continue;
        }
        size_t start = i;
        char32_t c = next_char(s, i);
        if (c == U'\u03a3') {
            append_utf8(out, sigma_is_final(s, start, i) ? U'\u03c2' : U'\u03c3');
            continue;
        }
        // One scalar value may lower-case to several, such as U+0130 to "i" plus U+0307.
        auto lower = unicode::lowercase(c);
        for (size_t k = 0; k < lower.size; ++k) append_utf8(out, lower.chars[k]);
    }
    return out;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string hex_lower(std::string_view bytes) {
    return hex_lower(byte_view(bytes));
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::optional<uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::string pad_left(std::string_view s, size_t width) {
    size_t n = char_count(s);
    // Width counts scalar values, not columns: "é" is one, so width 3 gives two spaces before it.
    std::string out(n < width ? width - n : 0, ' ');
    out += s;
    return out;
}

std::string_view take_chars(std::string_view s, size_t n) {
    size_t i = 0;
    for (; i < s.size(); ++i) {
        // Continuation bytes are always taken with their lead byte. The loop stops at the lead
        // byte of character n + 1, so n = 0 gives an empty view.
        if ((static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) continue;
        if (n == 0) break;
        --n;
    }
    return s.substr(0, i);
}

std::string_view take_bytes(std::string_view s, size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    size_t k = max_bytes;
    while (k > 0 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    return s.substr(0, k);
}

std::string pad_right(std::string_view s, size_t width) {
    size_t n = char_count(s);
    std::string out(s);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string fmt_fixed(double x, int precision, Sign sign) {
    const bool plus = sign == Sign::Always;
    // The first call only measures. The buffer gets one byte more for snprintf's terminator, which
    // resize then drops.
    int n = std::snprintf(nullptr, 0, plus ? "%+.*f" : "%.*f", precision, x);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), plus ? "%+.*f" : "%.*f", precision, x);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max, unsigned radix) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char ch : s) {
        unsigned d;
        if (ch >= '0' && ch <= '9') {
            d = static_cast<unsigned>(ch - '0');
        } else if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') {
            // Letters fold to lower case and count from 10, so radix 16 accepts A-F and a-f; any
            // larger digit fails on d >= radix.
            d = static_cast<unsigned>((ch | 0x20) - 'a') + 10;
        } else {
            return std::nullopt;
        }
        if (d >= radix) return std::nullopt;
        // v * radix + d <= max, rearranged so nothing overflows: with max 255, "256" stops at v =
        // 25 and d = 6, since (255 - 6) / 10 = 24.
        if (v > (max - d) / radix) return std::nullopt;
        v = v * radix + d;
    }
    return v;
}

std::optional<uint8_t> hex_pair_u8(std::string_view piece) {
    // from_str_radix takes one leading "+": "+f" is 15.
    if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : piece) {
        auto d = hex_digit(c);
        if (!d) return std::nullopt;
        v = v * 16 + *d;
        // A piece of one or two characters never exceeds 0xFF; the check bounds longer pieces.
        if (v > 0xFF) return std::nullopt;
    }
    return static_cast<uint8_t>(v);
}

}  // namespace quarn

// The streaming reader. Error texts and positions follow serde_json's, which the reports of this
// system quote: a position is taken either at the bytes consumed so far ("here") or one byte further,
// at the byte looked at ("peek"), exactly where serde_json takes it.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "json/src/json.hpp"
#include "json/src/record.hpp"
#include "json/src/scan.hpp"

namespace quarn::json {

namespace {

// Only space, line feed, tab and carriage return count as white space; any other byte, form feed
// included, stops peek() and is then judged as the start of a value or a separator.
constexpr bool is_ws(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
using scan::is_digit;
using scan::kPlain;

// Moves `pos` over plain bytes of `s`.
inline void skip_plain(std::string_view s, size_t& pos) {
    // The shared scanner works on pointers, so the pointer it stops at is turned back into an
    // index into `s`.
    pos = static_cast<size_t>(scan::skip_plain(s.data() + pos, s.data() + s.size()) - s.data());
}

Error error_at(std::string_view s, size_t index, std::string message) {
    size_t line = 1, line_start = 0;
    const char* base = s.data();
    const char* p = base;
    const char* end = base + index;
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!nl) break;
        ++line;
        p = static_cast<const char*>(nl) + 1;
        line_start = static_cast<size_t>(p - base);
    }
    return Error{std::move(message), line, index - line_start};
}

// Objects larger than this find a repeated member through a hash set instead of a scan.
constexpr size_t kLinearMembers = 32;

// The set stores member indices, not pointers, and hashes through the vector itself, so the set
// stays valid when a push_back onto the shared member stack reallocates it.
struct IndexHash {
    const std::vector<Member>* o;
    size_t operator()(size_t i) const { return std::hash<std::string_view>()((*o)[i].key); }
};
// Two indices are equal when their keys are, so inserting the index of a repeated name fails and
// returns the index of the first one.
struct IndexEq {
    const std::vector<Member>* o;
    bool operator()(size_t a, size_t b) const { return (*o)[a].key == (*o)[b].key; }
};

}  // namespace

namespace detail {
void fail(std::string message) {
    throw Failure{Error{std::move(message), 0, 0}};
}
}  // namespace detail

// The found value as error texts name it, e.g. "-5" gives "integer `-5`" and "1.5" gives "floating
// point `1.5`" via display_f64.
std::string Number::unexpected() const {
    switch (kind) {
        case Value::Kind::U64:
            return "integer `" + std::to_string(u) + "`";
        case Value::Kind::I64:
            return "integer `" + std::to_string(i) + "`";
        default:
            return "floating point `" + display_f64(f) + "`";
    }
}

// Moves pos_ past white space for good but not over the byte it returns, which is unsigned (0 to
// 255), or -1 at the end of the text.
int Reader::peek() {
    while (pos_ < s_.size() && is_ws(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1;
}

// Takes the position at the bytes consumed so far.
void Reader::fail_here(std::string message) const {
    throw detail::Failure{error_at(s_, pos_, std::move(message))};
}

// One byte further than fail_here, but never past the end of the text, so an error at the end
// reports the end.
void Reader::fail_peek(std::string message) const {
    throw detail::Failure{error_at(s_, std::min(pos_ + 1, s_.size()), std::move(message))};
}

void Reader::fail_type(const std::string& found, std::string_view expected) const {
    fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

void Reader::fail_value(const std::string& found, std::string_view expected) const {
    fail_here("invalid value: " + found + ", expected " + std::string(expected));
}

// Consumes and checks a whole null, true, false or string. For a string, `text` views either the
// input or `scratch`, so `scratch` must outlive its use. Any other first byte gives none and
// nothing is consumed.
std::optional<Reader::Literal> Reader::literal(std::string& scratch, std::string_view& text) {
    switch (peek()) {
        case 'n':
            eat();
            ident("ull");
            return Literal::Null;
        case 't':
            eat();
            ident("rue");
            return Literal::True;
        case 'f':
            eat();
            ident("alse");
            return Literal::False;
        case '"':
            eat();
            text = string(scratch);
            return Literal::String;
        default:
            return std::nullopt;
    }
}

// Reads the offending value only to name it, then always throws an invalid-type error. Example:
// for an expected "a string" and the input 42 it reads "invalid type: integer `42`, expected a
// string", positioned after the number.
void Reader::invalid_type(std::string_view expected) {
    std::string found;
    std::string scratch;
    std::string_view text;
    if (auto lit = literal(scratch, text)) {
        switch (*lit) {
            case Literal::Null:
                found = "null";
                break;
            case Literal::True:
                found = "boolean `true`";
                break;
            case Literal::False:
                found = "boolean `false`";
                break;
            case Literal::String:
                found = "string " + debug_quote(text);
                break;
        }
        fail_type(found, expected);
    }
    // A bracket is not consumed, so a sequence or map is reported at its opening bracket. A number
    // is read in full and may itself fail first, e.g. as out of range.
    switch (peek()) {
        case -1:
            fail_peek("EOF while parsing a value");
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (peek() == '-' || is_digit(peek())) {
                found = number().unexpected();
                break;
            }
            fail_peek("expected value");
    }
    fail_type(found, expected);
}

// Each byte is taken before it is compared, so "nulx" fails with "expected ident" at column 4,
// after the x. Running out of text first gives the EOF error instead.
void Reader::ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
        if (pos_ >= s_.size()) fail_here("EOF while parsing a value");
        if (s_[pos_++] != *p) fail_here("expected ident");
    }
}

// Starts just after the opening quote and ends after the closing one. Without escapes the result
// views the input and `scratch` stays empty. After the first escape, every run of bytes is
// appended to `scratch` and the result views it. `start` marks the first byte not yet copied.
std::string_view Reader::string(std::string& scratch) {
    const size_t n = s_.size();
    size_t start = pos_;
    bool copied = false;
    scratch.clear();
    for (;;) {
        skip_plain(s_, pos_);
        if (pos_ == n) fail_here("EOF while parsing a string");
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') {
            std::string_view done = s_.substr(start, pos_ - start);
            ++pos_;
            if (!copied) return done;
            scratch.append(done);
            return scratch;
        }
        if (c == '\\') {
            // The run before the backslash must be copied before the decoded escape is added, to
            // keep the order.
            scratch.append(s_.substr(start, pos_ - start));
            copied = true;
            ++pos_;
            if (pos_ == n) fail_here("EOF while parsing a string");
            char e = s_[pos_++];
            switch (e) {
                case '"':
                    scratch += '"';
                    break;
                case '\\':
                    scratch += '\\';
                    break;
                case '/':
                    scratch += '/';
                    break;
                case 'b':
                    scratch += '\b';
                    break;
                case 'f':
                    scratch += '\f';
                    break;
                case 'n':
                    scratch += '\n';
                    break;
                case 'r':
                    scratch += '\r';
                    break;
                case 't':
                    scratch += '\t';
                    break;
                case 'u': {
                    auto hex4 = [&]() -> char32_t {
                        // Fewer than four bytes left moves the position to the end, so the error
                        // is reported as EOF there rather than as a bad digit.
                        if (pos_ + 4 > n) {
                            pos_ = n;
                            fail_here("EOF while parsing a string");
                        }
                        char32_t v = 0;
                        for (int k = 0; k < 4; ++k) {
                            // pos_ has already passed the bad digit when the error is raised, so
                            // the position is after it.
                            auto h = hex_digit(s_[pos_++]);
                            if (!h) fail_here("invalid escape");
                            v = (v << 4) | *h;
                        }
                        return v;
                    };
                    char32_t c1 = hex4();
                    // A unit in DC00..DFFF cannot start a pair and is rejected at once.
                    if (c1 >= 0xDC00 && c1 <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
                    if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                        for (char want : {'\\', 'u'}) {
                            if (pos_ == n) fail_here("EOF while parsing a string");
                            if (s_[pos_] != want) {
                                // The byte that is not the escape's is taken first, as serde_json does.
                                ++pos_;
                                fail_here("unexpected end of hex escape");
                            }
                            ++pos_;
                        }
                        char32_t c2 = hex4();
                        if (c2 < 0xDC00 || c2 > 0xDFFF) fail_here("lone leading surrogate in hex escape");
                        c1 = (((c1 - 0xD800) << 10) | (c2 - 0xDC00)) + 0x10000;
                    }
                    append_utf8(scratch, c1);
                    break;
                }
                default:
                    fail_here("invalid escape");
            }
            // Raw copying restarts after the escape.
            start = pos_;
            continue;
        }
        // A raw byte below 0x20 is never allowed inside a string, and the position is taken after
        // it.
        if (c < 0x20) {
            ++pos_;
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // Non-ASCII: one well-formed UTF-8 sequence, or the text is not valid.
        int len = utf8_sequence_length(s_, pos_);
        // The position is taken one past the first byte of the bad sequence.
        if (len < 0) {
            ++pos_;
            fail_here("invalid unicode code point");
        }
        pos_ += static_cast<size_t>(len);
    }
}

// Precondition: peek() has returned '-' or a digit, so pos_ is in range. Digits build the
// significand until it would pass UINT64_MAX. After that the number is a float, but the remaining
// digits are still scanned. Example: 18446744073709551615 fits, while 18446744073709551616 fails
// the check at its last digit (1844674407370955161 > 1844674407370955160) and becomes F64.
Number Reader::number() {
    const size_t n = s_.size();
    const size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ == n) fail_here("EOF while parsing a value");
    int c = static_cast<unsigned char>(s_[pos_++]);
    uint64_t significand = 0;
    bool is_float = false;  // also an integer beyond the 64-bit ranges
    // A leading zero may not be followed by a digit, so "01" fails, positioned one past the second
    // digit.
    if (c == '0') {
        if (pos_ < n && is_digit(s_[pos_])) fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<uint64_t>(c - '0');
        while (pos_ < n && is_digit(s_[pos_])) {
            auto digit = static_cast<uint64_t>(s_[pos_] - '0');
            if (significand > (UINT64_MAX - digit) / 10)
                is_float = true;
            else
                significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        // The bad byte has already been taken, so "-x" is reported after the x.
        fail_here("invalid number");
    }
    if (pos_ < n && s_[pos_] == '.') {
        ++pos_;
        size_t digits = pos_;
        while (pos_ < n && is_digit(s_[pos_])) ++pos_;
        // A '.' needs at least one digit: "1." at the end of the text is an EOF error, and "1.x"
        // is an invalid number.
        if (pos_ == digits) fail_peek(pos_ < n ? "invalid number" : "EOF while parsing a value");
        is_float = true;
    }
    if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        // An exponent needs at least one digit after its optional sign; a missing digit is
        // reported after the byte looked at.
        if (pos_ == n) fail_here("invalid number");
        if (!is_digit(s_[pos_++])) fail_here("invalid number");
        while (pos_ < n && is_digit(s_[pos_])) ++pos_;
        is_float = true;
    }
    Number num;
    num.lexeme = s_.substr(start, pos_ - start);
    if (!is_float) {
        if (!negative) {
            num.kind = Value::Kind::U64;
            num.u = significand;
            return num;
        }
        // -0 is a float; a magnitude beyond 2^63 does not fit.
        if (significand != 0 && significand <= (uint64_t(1) << 63)) {
            num.kind = Value::Kind::I64;
            // 2^63 is handled apart because negating it as int64 would overflow.
            num.i = significand == (uint64_t(1) << 63) ? INT64_MIN : -static_cast<int64_t>(significand);
            return num;
        }
    }
    num.kind = Value::Kind::F64;
    // from_chars reads the whole lexeme. Overflow and underflow both come back as out of range,
    // and strtod then tells them apart: 1e-400 becomes 0, while 1e400 becomes infinity and is an
    // error positioned after the number.
    auto [end, ec] = std::from_chars(num.lexeme.data(), num.lexeme.data() + num.lexeme.size(), num.f);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too small becomes zero (or the nearest subnormal); too large is an error.
        std::string text(num.lexeme);
        num.f = std::strtod(text.c_str(), nullptr);
        if (std::isinf(num.f)) fail_here("number out of range");
    }
    return num;
}

// The limit is checked before the bracket is consumed, so the error is positioned one past the
// bracket. max_depth_ levels are accepted, and one more fails. Precondition: peek() has just
// returned the bracket.
void Reader::enter() {
    if (depth_ >= max_depth_) fail_peek("recursion limit exceeded");
    ++depth_;
    ++pos_;
}

// Called before each element or member. `close` is returned unconsumed, both for an empty
// container and after the last item. A ',' is accepted only once an item has been read. The first
// item is let through with no comma, which is why "[,1]" reaches parse_value and fails there with
// "expected value". "[1,]" gives "trailing comma", and "[1 2]" gives "expected `,` or `]`".
int Reader::next_member_start(bool& first, char close, const char* eof_text, const char* expected_text) {
    int c = peek();
    if (c == close) return c;
    if (c == ',' && !first) {
        eat();
        c = peek();
    } else if (c == -1) {
        fail_peek(eof_text);
    } else if (first) {
        first = false;
    } else {
        fail_peek(expected_text);
    }
    if (c == close) fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing a value");
    return c;
}

// False on '}' without consuming it, so end_object() must follow. `key` may view `scratch`, which
// the next key overwrites.
bool Reader::next_key(bool& first, std::string& scratch, std::string_view& key) {
    int c = next_member_start(first, '}', "EOF while parsing an object", "expected `,` or `}`");
    if (c == '}') return false;
    if (c != '"') fail_peek("key must be a string");
    eat();
    key = string(scratch);
    return true;
}

void Reader::colon() {
    int c = peek();
    if (c == ':') {
        eat();
        return;
    }
    if (c == -1) fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

// Consumes the '}' that next_key() saw. The other branches name what stands there instead.
void Reader::end_object() {
    int c = peek();
    if (c == '}') {
        eat();
        return;
    }
    if (c == ',') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing an object");
    fail_peek("trailing characters");
}

bool Reader::next_element(bool& first) {
    return next_member_start(first, ']', "EOF while parsing a list", "expected `,` or `]`") != ']';
}

void Reader::end_array() {
    int c = peek();
    if (c == ']') {
        eat();
        return;
    }
    // A comma is consumed first, and the following byte decides between "trailing comma" (a ']')
    // and "trailing characters".
    if (c == ',') {
        eat();
        fail_peek(peek() == ']' ? "trailing comma" : "trailing characters");
    }
    if (c == -1) fail_peek("EOF while parsing a list");
    fail_peek("trailing characters");
}

// Only white space may follow the value.
void Reader::end() {
    if (peek() != -1) fail_peek("trailing characters");
}

// Recursion goes one level per open container, bounded by enter(). An exception leaves values_ and
// members_ with partial entries, which do not matter because the Reader is then dropped.
Value Reader::parse_value() {
    std::string scratch;
    std::string_view text;
    if (auto lit = literal(scratch, text)) {
        switch (*lit) {
            case Literal::Null:
                return Value();
            case Literal::True:
                return Value::boolean(true);
            case Literal::False:
                return Value::boolean(false);
            case Literal::String:
                return Value(text);
        }
    }
    switch (peek()) {
        case -1:
            fail_peek("EOF while parsing a value");
        case '[': {
            // Elements gather on a stack shared by all levels, so each array is allocated once, at
            // its final size.
            enter();
            // Nested arrays push above `base` and cut the stack back to their own base before
            // returning, so when this loop ends everything from `base` up belongs to this array.
            const size_t base = values_.size();
            bool first = true;
            while (next_element(first)) {
                Value v = parse_value();
                values_.push_back(std::move(v));
            }
            end_array();
            leave();
            Array a(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
                    std::make_move_iterator(values_.end()));
            values_.resize(base);
            return Value(std::move(a));
        }
        case '{': {
            enter();
            const size_t base = members_.size();
            // Stays empty, costing no allocation, until an object reaches kLinearMembers members.
            std::unordered_set<size_t, IndexHash, IndexEq> index(0, IndexHash{&members_}, IndexEq{&members_});
            bool first = true;
            std::string_view key;
            while (next_key(first, scratch, key)) {
                // Copied before the next read, because `key` may view `scratch`, which later keys
                // reuse.
                Text k(key);
                colon();
                Value v = parse_value();
                // A repeated member keeps its first place and takes the last value.
                const size_t count = members_.size() - base;
                // Nested objects read by parse_value have already cut members_ back, so the
                // indices from `base` are all this object's. Example: {"a":1,"a":2} keeps one
                // member "a" holding 2.
                if (count < kLinearMembers) {
                    Member* same = nullptr;
                    for (size_t i = base; i < members_.size() && !same; ++i)
                        if (members_[i].key == k) same = &members_[i];
                    if (same)
                        same->value = std::move(v);
                    else
                        members_.push_back(Member{std::move(k), std::move(v)});
                    continue;
                }
                // Built once, from all members so far, the first time this object reaches
                // kLinearMembers; from then on every member goes through the set.
                if (index.empty())
                    for (size_t i = base; i < members_.size(); ++i) index.insert(i);
                members_.push_back(Member{std::move(k), std::move(v)});
                auto [it, inserted] = index.insert(members_.size() - 1);
                // A failed insert returns the first member's index and does not store the new one,
                // so popping the new member leaves the set consistent.
                if (!inserted) {
                    members_[*it].value = std::move(members_.back().value);
                    members_.pop_back();
                }
            }
            end_object();
            leave();
            // Moves out this object's members and cuts the shared stack back to where the object
            // began.
            Object o(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(base)),
                     std::make_move_iterator(members_.end()));
            members_.resize(base);
            return Value(std::move(o));
        }
        default:
            break;
    }
    int c = peek();
    // Any other byte, e.g. "x", fails positioned one past it.
    if (c != '-' && !is_digit(c)) fail_peek("expected value");
    Number num = number();
    switch (num.kind) {
        case Value::Kind::U64:
            return Value::u64(num.u);
        case Value::Kind::I64:
            return Value::i64(num.i);
        default:
            // The lexeme goes into the value so that writers can reproduce the text as read.
            return Value::f64_lexeme(num.f, num.lexeme);
    }
}

// An ignored number is checked for its form only (as serde_json's ignore_integer, ignore_decimal and
// ignore_exponent do): its value is never computed, so 1e999 is no error here.
void Reader::skip_number() {
    // Entered after an eaten '-' or at a digit. Unlike number(), a number ending in "-" or "1."
    // gives "invalid number" rather than an EOF error.
    const size_t n = s_.size();
    auto digit_at = [&](size_t i) { return i < n && is_digit(s_[i]); };
    // The first digit is taken whatever it is; at the end of the input nothing is taken.
    if (pos_ == n) fail_here("invalid number");
    char c = s_[pos_++];
    if (c == '0') {
        if (digit_at(pos_)) fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        while (digit_at(pos_)) ++pos_;
    } else {
        fail_here("invalid number");
    }
    if (pos_ < n && s_[pos_] == '.') {
        ++pos_;
        // The digits after '.' are checked the same way whether or not the text ends there.
        if (!digit_at(pos_)) fail_peek("invalid number");
        while (digit_at(pos_)) ++pos_;
    }
    if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        if (pos_ == n) fail_here("invalid number");
        if (!is_digit(s_[pos_++])) fail_here("invalid number");
        while (digit_at(pos_)) ++pos_;
    }
}

// An ignored string: escapes are checked for their form only (a \u escape needs four hex digits,
// but surrogates are not paired up) and nothing is decoded or collected.
void Reader::skip_string() {
    // Starts after the opening quote and consumes through the closing one.
    const size_t n = s_.size();
    for (;;) {
        skip_plain(s_, pos_);
        // Bytes above 0x7F pass as they are.
        while (pos_ < n && static_cast<unsigned char>(s_[pos_]) >= 0x80) ++pos_;
        // If the byte after the non-ASCII run is one the plain scan passes, the scan starts over.
        if (pos_ < n && kPlain.plain[static_cast<unsigned char>(s_[pos_])]) continue;
        if (pos_ == n) fail_here("EOF while parsing a string");
        char c = s_[pos_];
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c == '\\') {
            ++pos_;
            if (pos_ == n) fail_here("EOF while parsing a string");
            switch (s_[pos_++]) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u':
                    // As in string(), fewer than four bytes left is reported as EOF at the end of
                    // the text.
                    if (pos_ + 4 > n) {
                        pos_ = n;
                        fail_here("EOF while parsing a string");
                    }
                    for (int k = 0; k < 4; ++k)
                        if (!hex_digit(s_[pos_++])) fail_here("invalid escape");
                    break;
                default:
                    fail_here("invalid escape");
            }
            continue;
        }
        // Any other byte reaching here gets the control-character error, positioned after it.
        ++pos_;
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

// Iterative, as serde_json's ignore_value: the open containers are a stack of their kinds on the
// heap, so a member nested any number of levels deep costs no recursion, and the depth limit, which
// guards recursion, does not apply to what is skipped.
void Reader::skip_ignored() {
    // Each turn reads one value, then handles what may follow it. Example "[1]": '[' is pushed and
    // nothing is accepted yet; '1' is skipped; ']' pops the stack, and the empty stack returns. A
    // ']' or '}' right after a comma is read as a value and fails with "expected value".
    std::vector<char> open;  // '[' or '{' per enclosing container, innermost last
    for (;;) {
        // One value.
        std::optional<char> entered;
        switch (peek()) {
            case -1:
                fail_peek("EOF while parsing a value");
            case 'n':
                eat();
                ident("ull");
                break;
            case 't':
                eat();
                ident("rue");
                break;
            case 'f':
                eat();
                ident("alse");
                break;
            case '-':
                eat();
                skip_number();
                break;
            case '"':
                eat();
                skip_string();
                break;
            case '[':
            case '{':
                entered = static_cast<char>(peek());
                eat();
                break;
            default:
                if (!is_digit(peek())) fail_peek("expected value");
                skip_number();
                break;
        }
        // What may follow it: the first member of a container just opened, or a "," or the close
        // of the enclosing one (closing as many levels as end here).
        char frame;
        bool accept_comma;
        // An opened container accepts its close at once, or its first item, but not a comma.
        if (entered) {
            open.push_back(*entered);
            frame = *entered;
            accept_comma = false;
        } else {
            // A scalar with nothing open was the whole ignored value.
            if (open.empty()) return;
            frame = open.back();
            accept_comma = true;
        }
        for (;;) {
            int c = peek();
            if (c == ',' && accept_comma) {
                eat();
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                eat();
                open.pop_back();
                if (open.empty()) return;
                frame = open.back();
                accept_comma = true;
                continue;
            }
            if (c == -1) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        // In an object, every member, the first included, starts with a key and a colon before its
        // value is read.
        if (frame == '{') {
            int c = peek();
            if (c == -1) fail_peek("EOF while parsing an object");
            if (c != '"') fail_peek("key must be a string");
            eat();
            skip_string();
            c = peek();
            if (c == -1) fail_peek("EOF while parsing an object");
            if (c != ':') fail_peek("expected `:`");
            eat();
        }
    }
}

// Every failure thrown while reading, at any depth, is caught here as Failure and returned with
// its message and position.
Result<Value, Error> parse(std::string_view text) {
    try {
        Reader r(text);
        Value v = r.parse_value();
        r.end();
        return v;
    } catch (detail::Failure& f) {
        return Err{std::move(f.error)};
    }
}

// --- codecs of the scalar member types -------------------------------------------------------

void Codec<std::string>::read(Reader& r, std::string& out) {
    // string() clears `out` and either returns a view of the input or decodes into `out` and
    // returns a view of it. Only the first case needs a copy; assigning `out` to itself in the
    // second would be wasted work. Example: "abc" is copied, while "a\nb" is already in `out`.
    if (r.peek() != '"') r.invalid_type("a string");
    r.eat();
    std::string_view sv = r.string(out);
    if (sv.data() != out.data()) out.assign(sv);
}

void Codec<std::string>::read(const Value& v, std::string& out) {
    const Text* s = v.as_string();
    if (!s) detail::fail("invalid type: " + unexpected_text(v) + ", expected a string");
    out.assign(s->data(), s->size());
}

void Codec<bool>::read(Reader& r, bool& out) {
    int c = r.peek();
    if (c == 't') {
        r.eat();
        r.ident("rue");
        out = true;
    } else if (c == 'f') {
        r.eat();
        r.ident("alse");
        out = false;
    } else {
        r.invalid_type("a boolean");
    }
}

void Codec<bool>::read(const Value& v, bool& out) {
    auto b = v.as_bool();
    if (!b) detail::fail("invalid type: " + unexpected_text(v) + ", expected a boolean");
    out = *b;
}

namespace detail {

// A float is the wrong type, while a negative integer or one above `max` is the wrong value.
// Example: with max 255, 256 gives "invalid value: integer `256`, expected …", positioned after
// the number.
uint64_t read_unsigned(Reader& r, uint64_t max, std::string_view expected) {
    int c = r.peek();
    if (c != '-' && !is_digit(c)) r.invalid_type(expected);
    Number n = r.number();
    if (n.kind == Value::Kind::F64) r.fail_type(n.unexpected(), expected);
    if (n.kind == Value::Kind::I64 || n.u > max) r.fail_value(n.unexpected(), expected);
    return n.u;
}

// Mirrors the text reader: a U64 above `max` falls through to the invalid-value error shared with
// I64, and every other kind is an invalid type. fail() throws, so no case returns without a value.
uint64_t read_unsigned(const Value& v, uint64_t max, std::string_view expected) {
    switch (v.kind()) {
        case Value::Kind::U64:
            if (*v.as_u64() <= max) return *v.as_u64();
            [[fallthrough]];
        case Value::Kind::I64:
            fail("invalid value: " + unexpected_text(v) + ", expected " + std::string(expected));
        default:
            fail("invalid type: " + unexpected_text(v) + ", expected " + std::string(expected));
    }
}

}  // namespace detail

void Codec<int64_t>::read(Reader& r, int64_t& out) {
    int c = r.peek();
    if (c != '-' && !is_digit(c)) r.invalid_type("i64");
    Number n = r.number();
    if (n.kind == Value::Kind::F64) r.fail_type(n.unexpected(), "i64");
    // 9223372036854775808 is the wrong value. An integer below INT64_MIN reads as a float and so
    // is the wrong type.
    if (n.kind == Value::Kind::U64 && n.u > static_cast<uint64_t>(INT64_MAX))
        r.fail_value(n.unexpected(), "i64");
    out = n.kind == Value::Kind::U64 ? static_cast<int64_t>(n.u) : n.i;
}

void Codec<int64_t>::read(const Value& v, int64_t& out) {
    // as_i64 covers I64 and any U64 up to INT64_MAX; a larger U64 is the wrong value.
    if (auto i = v.as_i64()) {
        out = *i;
        return;
    }
    if (v.kind() == Value::Kind::U64) detail::fail("invalid value: " + unexpected_text(v) + ", expected i64");
    detail::fail("invalid type: " + unexpected_text(v) + ", expected i64");
}

void Codec<int32_t>::read(Reader& r, int32_t& out) {
    int c = r.peek();
    if (c != '-' && !is_digit(c)) r.invalid_type("i32");
    Number n = r.number();
    if (n.kind == Value::Kind::F64) r.fail_type(n.unexpected(), "i32");
    // A U64 is never negative and an I64 always is, so each needs only one bound.
    if ((n.kind == Value::Kind::U64 && n.u > static_cast<uint64_t>(INT32_MAX)) ||
        (n.kind == Value::Kind::I64 && n.i < INT32_MIN))
        r.fail_value(n.unexpected(), "i32");
    out = n.kind == Value::Kind::U64 ? static_cast<int32_t>(n.u) : static_cast<int32_t>(n.i);
}

void Codec<int32_t>::read(const Value& v, int32_t& out) {
    if (v.kind() == Value::Kind::U64 || v.kind() == Value::Kind::I64) {
        auto i = v.as_i64();
        // A U64 beyond int64 gives no as_i64, and it too is reported as the wrong value.
        if (!i || *i < INT32_MIN || *i > INT32_MAX)
            detail::fail("invalid value: " + unexpected_text(v) + ", expected i32");
        out = static_cast<int32_t>(*i);
        return;
    }
    detail::fail("invalid type: " + unexpected_text(v) + ", expected i32");
}

void Codec<double>::read(Reader& r, double& out) {
    int c = r.peek();
    if (c != '-' && !is_digit(c)) r.invalid_type("f64");
    Number n = r.number();
    // Any number is accepted. Integers are converted and may round: 9007199254740993 becomes
    // 9007199254740992.
    out = n.kind == Value::Kind::U64   ? static_cast<double>(n.u)
          : n.kind == Value::Kind::I64 ? static_cast<double>(n.i)
                                       : n.f;
}

void Codec<double>::read(const Value& v, double& out) {
    // as_f64 gives every number kind as a double, so only non-numbers fail.
    auto d = v.as_f64();
    if (!d) detail::fail("invalid type: " + unexpected_text(v) + ", expected f64");
    out = *d;
}

}  // namespace quarn::json

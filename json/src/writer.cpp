/*
 * Serializes JSON into a caller-owned string. Writer keeps depth_, first_ and after_key_ so that
 * before_value, called by every value method, emits the comma, newline and indent due before the
 * next token. Callers must pair begin/end calls and call key() before each member's value. Floats
 * come from the shortest round-trip digits of std::to_chars: repr_f64 writes JSON numbers,
 * display_f64 readable text for messages, and floats that carry a lexeme from parsing are echoed
 * as read. value() walks Value and Node trees recursively through the same methods.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/src/document.hpp"
#include "json/src/json.hpp"

namespace quarn::json {

namespace {

// Bytes written as they are inside a string literal.
struct RawTable {
    // Bytes from 0x20 up, 0x80 and above included, are copied verbatim so UTF-8 passes through;
    // control bytes, '"' and '\\' are escaped.
    bool raw[256] = {};
    constexpr RawTable() {
        for (int c = 0x20; c < 256; ++c) raw[c] = c != '"' && c != '\\';
    }
};
constexpr RawTable kRaw;

template <class N>
void append_int(std::string& out, N n) {
    // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// The shortest digits that read back as `d`, and the decimal exponent of the first digit.
struct Shortest {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; "0" for zero
    int exp10 = 0;
};

Shortest shortest(double d) {
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that round-trip, e.g. 1234.5 gives
    // "1.2345e+03".
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    Shortest out;
    if (!s.empty() && s[0] == '-') {
        out.negative = true;
        s.remove_prefix(1);
    }
    // The mantissa loses its dot: "1.2345e+03" yields digits "12345" and exp10 3; "-0e+00" yields
    // negative with digits "0".
    size_t e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') out.digits += c;
    // atoi reads the exponent's sign, so "e-05" gives -5.
    out.exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
    return out;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    // start is the first byte not yet copied, so each run of raw bytes is appended in a single
    // call.
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (kRaw.raw[c]) continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    // Copies the raw run after the last escape, or the whole string when nothing needed escaping.
    out.append(s.data() + start, s.size() - start);
    out += '"';
}

std::string display_f64(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    Shortest s = shortest(d);
    std::string out = s.negative ? "-" : "";
    // Zero prints as "0", or "-0" for negative zero, because the positional cases below would pad
    // it.
    if (s.digits == "0") return out + "0";
    // 1234.5 has exp10 3, point 4 and 5 digits, giving "1234.5"; 0.00123 has digits "123" and
    // point -2, giving "0.00123"; 1e20 has point 21, giving "1" followed by 20 zeros.
    int point = s.exp10 + 1;  // digits before the decimal point
    int n = static_cast<int>(s.digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += s.digits;
    } else if (point >= n) {
        out += s.digits;
        out.append(static_cast<size_t>(point - n), '0');
    } else {
        out += s.digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += s.digits.substr(static_cast<size_t>(point));
    }
    return out;
}

std::string repr_f64(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    Shortest s = shortest(d);
    std::string out = s.negative ? "-" : "";
    int point = s.exp10 + 1;
    int n = static_cast<int>(s.digits.size());
    // Positional form for exp10 from -4 to 15: 0.0001 gives "0.0001" and 1e16 gives "1e+16". Zero
    // falls here too: digits "0", point 1, hence "0.0" or "-0.0".
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<size_t>(-point), '0');
            out += s.digits;
        } else if (point >= n) {
            out += s.digits;
            out.append(static_cast<size_t>(point - n), '0');
            // The ".0" keeps a whole-valued float from being written like an integer, e.g. 100.0
            // gives "100.0".
            out += ".0";
        } else {
            out += s.digits.substr(0, static_cast<size_t>(point));
            out += '.';
            out += s.digits.substr(static_cast<size_t>(point));
        }
        return out;
    }
    out += s.digits[0];
    if (n > 1) {
        out += '.';
        out += s.digits.substr(1);
    }
    out += s.exp10 < 0 ? "e-" : "e+";
    int e = std::abs(s.exp10);
    // The exponent has at least two digits: 1.5e-7 gives "1.5e-07".
    if (e < 10) out += '0';
    out += std::to_string(e);
    return out;
}

void Writer::newline_indent() {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

// A value right after key() gets no separator because the key already wrote the colon. Inside a
// container every value but the first gets a comma, and in pretty style its own indented line; at
// top level nothing is written.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_ > 0) {
        if (!first_) out_ += ',';
        if (pretty_) newline_indent();
    }
    first_ = false;
}

void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    ++depth_;
    first_ = true;
}

void Writer::close(char bracket) {
    --depth_;
    // depth_ drops first so the closing bracket lines up with its opener; an empty container
    // closes on the same line as "[]" or "{}".
    if (!first_ && pretty_) newline_indent();
    out_ += bracket;
    // The closed container counts as a written value, so a following sibling gets its comma.
    first_ = false;
}

void Writer::begin_object() {
    open('{');
}
void Writer::end_object() {
    close('}');
}
void Writer::begin_array() {
    open('[');
}
void Writer::end_array() {
    close(']');
}

void Writer::key(std::string_view name) {
    // The key takes the separator a value would take, and after_key_ makes the value that follows
    // write none.
    before_value();
    write_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::u64(uint64_t n) {
    before_value();
    append_int(out_, n);
}

void Writer::i64(int64_t n) {
    before_value();
    append_int(out_, n);
}

void Writer::f64(double d) {
    before_value();
    // JSON has no text for NaN or the infinities.
    out_ += std::isfinite(d) ? repr_f64(d) : "null";
}

void Writer::string(std::string_view s) {
    before_value();
    write_string(out_, s);
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            null();
            return;
        case Value::Kind::Bool:
            boolean(*v.as_bool());
            return;
        case Value::Kind::U64:
            u64(*v.as_u64());
            return;
        case Value::Kind::I64:
            i64(*v.as_i64());
            return;
        case Value::Kind::F64:
            // A Value's float goes out with its lexeme when it has one.
            float_as_read(v.float_value().value, v.float_value().lexeme.view());
            return;
        case Value::Kind::String:
            string(*v.as_string());
            return;
        case Value::Kind::Sequence:
            begin_array();
            for (const Value& e : *v.as_array()) value(e);
            end_array();
            return;
        case Value::Kind::Map:
            begin_object();
            for (const Member& m : *v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            return;
    }
}

void Writer::value(const Node& n) {
    switch (n.kind()) {
        case Node::Kind::Null:
            null();
            return;
        case Node::Kind::Bool:
            boolean(*n.as_bool());
            return;
        case Node::Kind::U64:
            u64(*n.as_u64());
            return;
        case Node::Kind::I64:
            i64(*n.as_i64());
            return;
        case Node::Kind::F64:
            // A Node's float likewise goes out as it was read.
            float_as_read(*n.as_f64(), n.float_lexeme());
            return;
        case Node::Kind::String:
            string(*n.as_string());
            return;
        case Node::Kind::Sequence:
            begin_array();
            for (const Node& e : n.items()) value(e);
            end_array();
            return;
        case Node::Kind::Map:
            begin_object();
            for (const NodeMember& m : n.members()) {
                key(m.name());
                value(m.value);
            }
            end_object();
            return;
    }
}

// A float read from text is written as it was read; one made by code in its shortest form.
void Writer::float_as_read(double d, std::string_view lexeme) {
    // No lexeme means the float was built by code; f64 does its own before_value, so returning
    // here keeps the separator from being written twice.
    if (lexeme.empty()) {
        f64(d);
        return;
    }
    before_value();
    // The lexeme is copied as read, so "1.50" stays "1.50" rather than "1.5".
    out_ += lexeme;
}

std::string to_compact(const Value& v) {
    std::string out;
    // The default style is compact: no newlines and ":" with no space.
    Writer(out).value(v);
    return out;
}

std::string to_pretty(const Value& v) {
    std::string out;
    Writer(out, Writer::Style::Pretty).value(v);
    return out;
}

}  // namespace quarn::json

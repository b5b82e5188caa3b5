// The JSON value type, the reader's error, and the writers.
//
// Objects keep their members in document order. Numbers keep their class (an unsigned integer, a
// negative integer or a float) and never pass 64-bit integers through `double`; a float read from
// text keeps its lexeme and is written back unchanged. Strings are UTF-8.
//
// Typed records are read with the member tables of json/src/record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quarn::json {

class Value;
struct Member;
class Node;  // a document's node (json/src/document.hpp)
using Text = std::string;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

// The text a float was read from, kept out of line so that it does not widen every value.
class Lexeme {
  public:
    Lexeme() = default;
    explicit Lexeme(std::string_view text);
    Lexeme(const Lexeme& other) : Lexeme(other.view()) {}
    Lexeme(Lexeme&& other) noexcept : p_(std::exchange(other.p_, nullptr)), n_(std::exchange(other.n_, 0)) {}
    Lexeme& operator=(const Lexeme& other) { return *this = Lexeme(other); }
    Lexeme& operator=(Lexeme&& other) noexcept {
        std::swap(p_, other.p_);
        std::swap(n_, other.n_);
        return *this;
    }
    ~Lexeme() { delete[] p_; }

    std::string_view view() const { return {p_, n_}; }
    bool empty() const { return n_ == 0; }

  private:
    char* p_ = nullptr;
    size_t n_ = 0;
};

// A float with the text it was read from (empty when made by code).
struct Float {
    double value = 0;
    Lexeme lexeme;
};
// By value only: two floats read from different texts of the same number are equal.
bool operator==(const Float& a, const Float& b);

class Value {
  public:
    // In the order of the alternatives below; an object is a map, an array a sequence.
    enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Sequence, Map };

    // The constructors are defined below, once Member is complete.
    Value();  // null
    Value(std::nullptr_t);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();
    // Named makers, so that a pointer or a plain int never picks a surprising alternative.
    static Value boolean(bool b);
    static Value u64(uint64_t n);
    // A negative number is kept as such; a non-negative one is stored as an unsigned integer.
    static Value i64(int64_t n);
    // Written as Python's repr writes it; a non-finite value is written as null.
    static Value f64(double d);
    // A float as read, with its lexeme (used by the reader).
    static Value f64_lexeme(double d, std::string_view lexeme);

    Kind kind() const { return k_; }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Sequence; }
    bool is_object() const { return kind() == Kind::Map; }

    // The value when it has that type; none otherwise.
    std::optional<bool> as_bool() const;
    // Only an unsigned integer (not a float, even one with an integral value).
    std::optional<uint64_t> as_u64() const;
    // An integer that fits into int64.
    std::optional<int64_t> as_i64() const;
    // Any number, converted.
    std::optional<double> as_f64() const;
    const Text* as_string() const;
    const Array* as_array() const;
    Array* as_array();
    const Object* as_object() const;
    Object* as_object();

    // The float as read or made (only for Kind::F64).
    const Float& float_value() const { return f_; }

    // An object's member by name; none for other kinds or an absent name.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets an object's member: an existing one keeps its place, a new one is appended. The value
    // must be an object.
    void set(std::string_view key, Value value);

    // Structural equality: members in order, numbers by class and value.
    bool operator==(const Value& other) const;

  private:
    // A tagged union rather than std::variant: a scalar moves and dies without a visit, which is
    // most of the cost of building and dropping a parsed document.
    // From a Value&& (moving, never throws) or a const Value& (copying).
    template <class V>
    void construct_from(V&& other) noexcept(std::is_rvalue_reference_v<V&&>);
    void destroy() noexcept {
        if (k_ >= Kind::F64) destroy_owned();
    }
    void destroy_owned() noexcept;

    union {
        bool b_;
        uint64_t u_;
        int64_t i_;
        Float f_;
        Text s_;
        Array a_;
        Object o_;
    };
    Kind k_ = Kind::Null;
};

struct Member {
    Text key;
    Value value;
    bool operator==(const Member&) const = default;
};

// No wider than its widest alternative, a string, and the tag: a parsed document is mostly values.
static_assert(sizeof(Value) <= sizeof(Text) + sizeof(void*));

inline Value::Value() : u_(0) {}
inline Value::Value(std::nullptr_t) : u_(0) {}
inline Value::Value(std::string s) : s_(std::move(s)), k_(Kind::String) {}
inline Value::Value(std::string_view s) : s_(s), k_(Kind::String) {}
inline Value::Value(const char* s) : s_(s), k_(Kind::String) {}
inline Value::Value(Array a) : a_(std::move(a)), k_(Kind::Sequence) {}
inline Value::Value(Object o) : o_(std::move(o)), k_(Kind::Map) {}
inline Value::Value(const Value& other) : u_(0) {
    construct_from(other);
}
inline Value::Value(Value&& other) noexcept : u_(0) {
    construct_from(std::move(other));
}
inline Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        destroy();
        construct_from(std::move(copy));
    }
    return *this;
}
// Through a temporary: `other` may live inside this value (v = std::move((*v.as_array())[0])).
inline Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        Value moved(std::move(other));
        destroy();
        construct_from(std::move(moved));
    }
    return *this;
}
inline Value::~Value() {
    destroy();
}

template <class V>
inline void Value::construct_from(V&& other) noexcept(std::is_rvalue_reference_v<V&&>) {
    switch (other.k_) {
        case Kind::Null:
            break;
        case Kind::Bool:
            b_ = other.b_;
            break;
        case Kind::U64:
            u_ = other.u_;
            break;
        case Kind::I64:
            i_ = other.i_;
            break;
        case Kind::F64:
            new (&f_) Float(std::forward<V>(other).f_);
            break;
        case Kind::String:
            new (&s_) Text(std::forward<V>(other).s_);
            break;
        case Kind::Sequence:
            new (&a_) Array(std::forward<V>(other).a_);
            break;
        case Kind::Map:
            new (&o_) Object(std::forward<V>(other).o_);
            break;
    }
    k_ = other.k_;
}

inline void Value::destroy_owned() noexcept {
    switch (k_) {
        case Kind::F64:
            f_.~Float();
            break;
        case Kind::String:
            s_.~basic_string();
            break;
        case Kind::Sequence:
            a_.~Array();
            break;
        case Kind::Map:
            o_.~Object();
            break;
        default:
            break;
    }
    k_ = Kind::Null;
    u_ = 0;
}

// A reading error: the message and, for errors found while reading text, the position (line from 1;
// column = bytes from the start of that line up to the position, 0 at a line's start).
struct Error {
    std::string message;
    size_t line = 0;  // 0: no position (an error found while decoding an already-parsed Value)
    size_t column = 0;

    // "{message} at line {line} column {column}", or the message alone without a position.
    std::string display() const;
    bool operator==(const Error&) const = default;
};

// The whole text as one value (white space may surround it). Duplicate object members keep the
// first one's place and take the last one's value. Nesting deeper than 128 is an error.
Result<Value, Error> parse(std::string_view text);

// Maximum nesting of arrays and objects the reader accepts.
inline constexpr int kMaxDepth = 128;

// A streaming writer. Compact: no white space at all. Pretty: two spaces per level, "name": value,
// one element or member per line, `[]`/`{}` for empty containers, no line break after the end.
// The caller keeps the calls balanced; the writer does not check.
class Writer {
  public:
    enum class Style { Compact, Pretty };
    explicit Writer(std::string& out, Style style = Style::Compact)
        : out_(out), pretty_(style == Style::Pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next member; its value follows with one of the value calls.
    void key(std::string_view name);

    void null();
    void boolean(bool b);
    void u64(uint64_t n);
    void i64(int64_t n);
    void f64(double d);
    void string(std::string_view s);
    void value(const Value& v);
    void value(const Node& n);

  private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline_indent();
    void float_as_read(double d, std::string_view lexeme);

    std::string& out_;
    bool pretty_;
    bool first_ = true;       // nothing written yet in the current container
    bool after_key_ = false;  // the next value is a member's value
    int depth_ = 0;
};

// Appends a JSON string literal: `"` and `\` escaped, \b \t \n \f \r, other controls as \u00xx
// (lowercase hex); everything else, including `/`, DEL and all non-ASCII text, unchanged.
void write_string(std::string& out, std::string_view s);

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

// Text formats of floats. `display_f64`: the plain decimal form with the fewest digits that reads
// back as the same double ("100", "-0", "18446744073709552000", "0.001"); used in error texts.
// `repr_f64`: the shortest round-trip form as Python's repr writes it ("100.0", "1e+16", "1e-05").
std::string display_f64(double d);
std::string repr_f64(double d);

}  // namespace quarn::json

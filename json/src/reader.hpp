// The streaming JSON reader under both parse() and the typed record readers: serde_json's reading
// rules and error texts, each error positioned where it was found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/src/json.hpp"

namespace quarn::json {

namespace detail {
// How reading errors travel inside the module; the public entry points turn them into Error values.
struct Failure {
    Error error;
};
[[noreturn]] void fail(std::string message);  // no position (decoding a Value)
}  // namespace detail

// What the reader found where something else was expected, in serde's words: `string "abc"`,
// "integer `1`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string unexpected_text(const Value& v);

// A number as the reader scanned it.
struct Number {
    Value::Kind kind;  // U64, I64 or F64
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string_view lexeme;
    std::string unexpected() const;  // as unexpected_text
};

// The streaming reader over a byte view. Every method throws detail::Failure with the position the
// error was found at.
class Reader {
  public:
    explicit Reader(std::string_view input) : s_(input) {}
    // A reader that takes at most `max_depth` levels of nesting instead of kMaxDepth.
    Reader(std::string_view input, int max_depth) : s_(input), max_depth_(max_depth) {}

    // Skips white space; the next byte, or -1 at the end of the input.
    int peek();
    void eat() { ++pos_; }
    size_t offset() const { return pos_; }

    // Errors positioned at the bytes consumed so far, or at the next byte.
    [[noreturn]] void fail_here(std::string message) const;
    [[noreturn]] void fail_peek(std::string message) const;
    // Consumes the scalar that stands where `expected` was wanted and fails with
    // "invalid type: {found}, expected {expected}"; an array or object is not consumed.
    [[noreturn]] void invalid_type(std::string_view expected);
    // "invalid type/value: {found}, expected {expected}" positioned after the consumed scalar.
    [[noreturn]] void fail_type(const std::string& found, std::string_view expected) const;
    [[noreturn]] void fail_value(const std::string& found, std::string_view expected) const;

    // Scalars: the caller has peeked the first byte.
    void ident(const char* rest);  // after the first letter was eaten
    // After the opening quote was eaten. The view points into the input or into `scratch`.
    std::string_view string(std::string& scratch);
    // At a '-' or a digit (not yet eaten).
    Number number();

    Value parse_value();
    // Steps over one value that nothing reads (a record's unknown member) as serde_json ignores
    // one: iteratively, without the depth limit, numbers and strings checked for form only.
    void skip_ignored();

    // Containers. enter() checks the depth limit and eats the bracket; leave() gives the level back.
    void enter();
    void leave() { --depth_; }
    // The next key of an object, or false at its '}' (not eaten).
    bool next_key(bool& first, std::string& scratch, std::string_view& key);
    void colon();
    void end_object();
    // True when another element follows (its first byte is next), false at the ']' (not eaten).
    bool next_element(bool& first);
    void end_array();
    // Only white space may follow the value.
    void end();

  private:
    enum class Literal { Null, True, False, String };
    // The null, boolean or string whose first byte is next, read whole; nothing (and nothing
    // consumed) when another kind of value starts there. A string's text is left in `text`,
    // pointing into the input or into `scratch`.
    std::optional<Literal> literal(std::string& scratch, std::string_view& text);
    void skip_number();  // at the first digit (after an eaten '-')
    void skip_string();  // after the opening quote
    // Steps over the "," before the next member or element (none before the first) and returns its
    // first byte, or `close` when the container ends there; a `close` right after "," is a trailing comma.
    int next_member_start(bool& first, char close, const char* eof_text, const char* expected_text);
    std::string_view s_;
    size_t pos_ = 0;
    int depth_ = 0;
    int max_depth_ = kMaxDepth;
    // Scratch stacks of parse_value: the elements and members of the containers being read.
    std::vector<Value> values_;
    std::vector<Member> members_;
};

}  // namespace quarn::json

/*
 * Builds and reads the tagged Value: each static constructor fills one payload field and sets the
 * tag k_, and each as_ accessor hands the payload back only when the tag matches. i64() sends
 * non-negative numbers to U64, so an integer read back through these constructors has one kind per
 * value, and operator== can compare tags first and payloads second. Objects are vectors of Member
 * searched from the front; set() overwrites the first match or appends. Error::display and
 * unexpected_text turn positions and values into message text.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "json/src/json.hpp"
#include "json/src/record.hpp"

namespace quarn::json {

// The text is copied into the Lexeme's own heap buffer, so it does not borrow from the caller; an
// empty text returns before any allocation.
Lexeme::Lexeme(std::string_view text) {
    if (text.empty()) return;
    p_ = new char[text.size()];
    std::memcpy(p_, text.data(), text.size());
    n_ = text.size();
}

// Only the number is compared, never the lexeme, so 1.50 and 1.5 are equal, and NaN is never equal
// to itself.
bool operator==(const Float& a, const Float& b) {
    return a.value == b.value;
}

Value Value::boolean(bool b) {
    Value v;
    v.b_ = b;
    v.k_ = Kind::Bool;
    return v;
}

Value Value::u64(uint64_t n) {
    Value v;
    v.u_ = n;
    v.k_ = Kind::U64;
    return v;
}

Value Value::i64(int64_t n) {
    // Non-negative input becomes U64, so i64(5) == u64(5) holds and only negative numbers carry
    // Kind::I64.
    if (n >= 0) return u64(static_cast<uint64_t>(n));
    Value v;
    v.i_ = n;
    v.k_ = Kind::I64;
    return v;
}

Value Value::f64(double d) {
    Value v;
    // Placement new builds the Float, with an empty lexeme, in the storage of f_.
    new (&v.f_) Float{d, {}};
    v.k_ = Kind::F64;
    return v;
}

Value Value::f64_lexeme(double d, std::string_view lexeme) {
    Value v;
    // The lexeme is kept so the writer can echo the number as it was read.
    new (&v.f_) Float{d, Lexeme(lexeme)};
    v.k_ = Kind::F64;
    return v;
}

std::optional<bool> Value::as_bool() const {
    if (k_ == Kind::Bool) return b_;
    return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const {
    if (k_ == Kind::U64) return u_;
    return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
    if (k_ == Kind::U64) {
        // A U64 above INT64_MAX, such as 2^63, has no int64 form and yields nullopt.
        if (u_ <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u_);
        return std::nullopt;
    }
    if (k_ == Kind::I64) return i_;
    return std::nullopt;
}

std::optional<double> Value::as_f64() const {
    switch (k_) {
        // Integers above 2^53 round to the nearest double.
        case Kind::U64:
            return static_cast<double>(u_);
        case Kind::I64:
            return static_cast<double>(i_);
        case Kind::F64:
            return f_.value;
        default:
            return std::nullopt;
    }
}

const Text* Value::as_string() const {
    return k_ == Kind::String ? &s_ : nullptr;
}
const Array* Value::as_array() const {
    return k_ == Kind::Sequence ? &a_ : nullptr;
}
Array* Value::as_array() {
    return k_ == Kind::Sequence ? &a_ : nullptr;
}
const Object* Value::as_object() const {
    return k_ == Kind::Map ? &o_ : nullptr;
}
Object* Value::as_object() {
    return k_ == Kind::Map ? &o_ : nullptr;
}

// Linear search that returns the first member with the key; nullptr when this is not an object or
// the key is absent.
const Value* Value::find(std::string_view key) const {
    const Object* o = as_object();
    if (!o) return nullptr;
    for (const Member& m : *o)
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view key) {
    // Reuses the const search; casting away const is valid because this overload is reached only
    // through a non-const *this.
    return const_cast<Value*>(std::as_const(*this).find(key));
}

void Value::set(std::string_view key, Value value) {
    // A match is overwritten in place, so the member keeps its position.
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    // Reached only when find() gave nothing, which includes every non-object value.
    if (k_ != Kind::Map) throw std::bad_variant_access();
    o_.push_back(Member{Text(key), std::move(value)});
}

bool Value::operator==(const Value& other) const {
    // Kinds must match first, so U64 5 and F64 5.0 compare unequal.
    if (k_ != other.k_) return false;
    switch (k_) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return b_ == other.b_;
        case Kind::U64:
            return u_ == other.u_;
        case Kind::I64:
            return i_ == other.i_;
        case Kind::F64:
            return f_ == other.f_;
        case Kind::String:
            return s_ == other.s_;
        case Kind::Sequence:
            return a_ == other.a_;
        case Kind::Map:
            return o_ == other.o_;
    }
    return false;
}

std::string Error::display() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string unexpected_text(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            // Dereferencing is safe because the switch has already checked the kind.
            return *v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::U64:
            return "integer `" + std::to_string(*v.as_u64()) + "`";
        case Value::Kind::I64:
            return "integer `" + std::to_string(*v.as_i64()) + "`";
        case Value::Kind::F64:
            return "floating point `" + display_f64(v.float_value().value) + "`";
        case Value::Kind::String:
            return "string " + debug_quote(*v.as_string());
        case Value::Kind::Sequence:
            return "sequence";
        case Value::Kind::Map:
            return "map";
    }
    return "unknown";
}

}  // namespace quarn::json

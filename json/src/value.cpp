#include <cmath>
#include <cstdint>
#include <utility>

#include "base/text.hpp"
#include "json/src/json.hpp"
#include "json/src/record.hpp"

namespace quarn::json {

bool operator==(const Float& a, const Float& b) {
    return a.value == b.value;
}

Value Value::boolean(bool b) {
    Value v;
    v.v_ = b;
    return v;
}

Value Value::u64(uint64_t n) {
    Value v;
    v.v_ = n;
    return v;
}

Value Value::i64(int64_t n) {
    Value v;
    if (n >= 0)
        v.v_ = static_cast<uint64_t>(n);
    else
        v.v_ = n;
    return v;
}

Value Value::f64(double d) {
    Value v;
    v.v_ = Float{d, {}};
    return v;
}

Value Value::f64_lexeme(double d, std::string lexeme) {
    Value v;
    v.v_ = Float{d, std::move(lexeme)};
    return v;
}

std::optional<bool> Value::as_bool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const {
    if (auto* u = std::get_if<uint64_t>(&v_)) return *u;
    return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
    if (auto* u = std::get_if<uint64_t>(&v_)) {
        if (*u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(*u);
        return std::nullopt;
    }
    if (auto* i = std::get_if<int64_t>(&v_)) return *i;
    return std::nullopt;
}

std::optional<double> Value::as_f64() const {
    switch (kind()) {
        case Kind::U64:
            return static_cast<double>(std::get<uint64_t>(v_));
        case Kind::I64:
            return static_cast<double>(std::get<int64_t>(v_));
        case Kind::F64:
            return std::get<Float>(v_).value;
        default:
            return std::nullopt;
    }
}

const std::string* Value::as_string() const {
    return std::get_if<std::string>(&v_);
}
const Array* Value::as_array() const {
    return std::get_if<Array>(&v_);
}
Array* Value::as_array() {
    return std::get_if<Array>(&v_);
}
const Object* Value::as_object() const {
    return std::get_if<Object>(&v_);
}
Object* Value::as_object() {
    return std::get_if<Object>(&v_);
}

const Value* Value::find(std::string_view key) const {
    const Object* o = as_object();
    if (!o) return nullptr;
    for (const Member& m : *o)
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

void Value::set(std::string_view key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    std::get<Object>(v_).push_back(Member{std::string(key), std::move(value)});
}

bool Value::operator==(const Value& other) const {
    return v_ == other.v_;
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

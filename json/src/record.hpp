// Typed reading: records read straight from text by a streaming reader (errors in document order,
// with their positions), or from an already-parsed Value (the same messages, no position).
//
// A record is described once by a member table:
//
//     const json::Record<Docs>& json_record(const Docs*) {
//         static const json::Record<Docs> r{"UpdateDocsMetadata", {
//             json::required<&Docs::asset_name>("asset_name"),
//             json::required<&Docs::sha256>("sha256"),
//         }};
//         return r;
//     }
//
// `json_record` is found by argument-dependent lookup, so it lives in the record's namespace and
// must be declared before `decode<Docs>` is used. A record is read from an object (members in any
// order, unknown members skipped as serde_json ignores them: checked for syntax only, numbers and
// strings not decoded, at any depth; a known member given twice is
// "duplicate field", a required member absent is "missing field") or from an array of its member
// values in table order (too few before a required member is "invalid length", too many is
// "trailing characters"). Optional members keep the value they have in a default-constructed record
// when absent; a std::optional member also reads null as absent.
//
// Member types: std::string, bool, uint8_t to uint64_t, int32_t, int64_t, double, json::Value, std::optional,
// std::vector, std::set, std::map<std::string, T> (a later duplicate key wins) and records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/src/json.hpp"
#include "json/src/reader.hpp"

namespace quarn::json {

template <class T, class = void>
struct Codec;

// Reads one T from a reader positioned before it, or from a parsed value.
template <class T>
void read(Reader& r, T& out) {
    Codec<T>::read(r, out);
}
template <class T>
void read(const Value& v, T& out) {
    Codec<T>::read(v, out);
}

// One member of a record's table.
template <class R>
struct Field {
    std::string_view name;
    bool required;
    void (*from_reader)(Reader&, R&);
    void (*from_value)(const Value&, R&);
};

namespace detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
    using Record = R;
    using Type = T;
};
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Record> field(std::string_view name, bool required) {
    using R = typename MemberOf<decltype(M)>::Record;
    return {name, required, [](Reader& r, R& rec) { json::read(r, rec.*M); },
            [](const Value& v, R& rec) { json::read(v, rec.*M); }};
}
}  // namespace detail

template <auto M>
constexpr auto required(std::string_view name) {
    return detail::field<M>(name, true);
}
template <auto M>
constexpr auto optional(std::string_view name) {
    return detail::field<M>(name, false);
}

// A record's member table, in declaration order (at most 64 members).
template <class R>
class Record {
  public:
    Record(std::string_view name, std::initializer_list<Field<R>> fields);

    void read(Reader& r, R& out) const;
    void read(const Value& v, R& out) const;

  private:
    int index_of(std::string_view key) const {
        for (size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].name == key) return static_cast<int>(i);
        return -1;
    }
    // The first required member (in table order) not in `seen`.
    std::optional<std::string_view> first_missing(uint64_t seen) const;

    std::vector<Field<R>> fields_;
    std::string expected_;  // "struct Name"
    std::string with_len_;  // "struct Name with N elements"
};

// --- decoding entry points ---------------------------------------------------------------------

// The whole text as one T: a record (found through json_record) or any supported member type.
template <class T>
Result<T, Error> decode(std::string_view text) {
    try {
        Reader r(text);
        T out{};
        json::read(r, out);
        r.end();
        return out;
    } catch (detail::Failure& f) {
        return Err{std::move(f.error)};
    }
}

// The same with a nesting limit other than kMaxDepth.
template <class T>
Result<T, Error> decode(std::string_view text, int max_depth) {
    try {
        Reader r(text, max_depth);
        T out{};
        json::read(r, out);
        r.end();
        return out;
    } catch (detail::Failure& f) {
        return Err{std::move(f.error)};
    }
}

// The same decoding from an already-parsed value; errors carry no position.
template <class T>
Result<T, Error> decode_value(const Value& v) {
    try {
        T out{};
        json::read(v, out);
        return out;
    } catch (detail::Failure& f) {
        return Err{std::move(f.error)};
    }
}

// --- codecs ------------------------------------------------------------------------------------

template <>
struct Codec<std::string> {
    static void read(Reader& r, std::string& out);
    static void read(const Value& v, std::string& out);
};
template <>
struct Codec<bool> {
    static void read(Reader& r, bool& out);
    static void read(const Value& v, bool& out);
};
template <>
struct Codec<Value> {
    static void read(Reader& r, Value& out) { out = r.parse_value(); }
    static void read(const Value& v, Value& out) { out = v; }
};
template <>
struct Codec<int64_t> {
    static void read(Reader& r, int64_t& out);
    static void read(const Value& v, int64_t& out);
};
template <>
struct Codec<int32_t> {
    static void read(Reader& r, int32_t& out);
    static void read(const Value& v, int32_t& out);
};
template <>
struct Codec<double> {
    static void read(Reader& r, double& out);
    static void read(const Value& v, double& out);
};

namespace detail {
// An unsigned integer up to `max`, named `expected` ("u64", "u32", ...) in errors.
uint64_t read_unsigned(Reader& r, uint64_t max, std::string_view expected);
uint64_t read_unsigned(const Value& v, uint64_t max, std::string_view expected);

template <class U>
constexpr std::string_view unsigned_name() {
    if constexpr (sizeof(U) == 1)
        return "u8";
    else if constexpr (sizeof(U) == 2)
        return "u16";
    else if constexpr (sizeof(U) == 4)
        return "u32";
    else
        return "u64";
}
}  // namespace detail

template <class U>
struct Codec<U, std::enable_if_t<std::is_unsigned_v<U> && !std::is_same_v<U, bool>>> {
    static void read(Reader& r, U& out) {
        out = static_cast<U>(
            detail::read_unsigned(r, std::numeric_limits<U>::max(), detail::unsigned_name<U>()));
    }
    static void read(const Value& v, U& out) {
        out = static_cast<U>(
            detail::read_unsigned(v, std::numeric_limits<U>::max(), detail::unsigned_name<U>()));
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static void read(Reader& r, std::optional<T>& out) {
        if (r.peek() == 'n') {
            r.eat();
            r.ident("ull");
            out.reset();
            return;
        }
        T v{};
        json::read(r, v);
        out = std::move(v);
    }
    static void read(const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return;
        }
        T t{};
        json::read(v, t);
        out = std::move(t);
    }
};

namespace detail {
// Sequences: `add` is called once per element, in order.
template <class Add>
void read_seq(Reader& r, Add add) {
    if (r.peek() != '[') r.invalid_type("a sequence");
    r.enter();
    bool first = true;
    while (r.next_element(first)) add(r);
    r.end_array();
    r.leave();
}
template <class Add>
void read_seq(const Value& v, Add add) {
    const Array* a = v.as_array();
    if (!a) fail("invalid type: " + unexpected_text(v) + ", expected a sequence");
    for (const Value& e : *a) add(e);
}
}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
    template <class Src>
    static void read(Src& src, std::vector<T>& out) {
        out.clear();
        detail::read_seq(src, [&](auto& s) {
            T v{};
            json::read(s, v);
            out.push_back(std::move(v));
        });
    }
};

template <class T>
struct Codec<std::set<T>> {
    template <class Src>
    static void read(Src& src, std::set<T>& out) {
        out.clear();
        detail::read_seq(src, [&](auto& s) {
            T v{};
            json::read(s, v);
            out.insert(std::move(v));
        });
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static void read(Reader& r, std::map<std::string, T>& out) {
        out.clear();
        if (r.peek() != '{') r.invalid_type("a map");
        r.enter();
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (r.next_key(first, scratch, key)) {
            std::string k(key);
            r.colon();
            T v{};
            json::read(r, v);
            out.insert_or_assign(std::move(k), std::move(v));
        }
        r.end_object();
        r.leave();
    }
    static void read(const Value& v, std::map<std::string, T>& out) {
        out.clear();
        const Object* o = v.as_object();
        if (!o) detail::fail("invalid type: " + unexpected_text(v) + ", expected a map");
        for (const Member& m : *o) {
            T t{};
            json::read(m.value, t);
            out.insert_or_assign(std::string(m.key), std::move(t));
        }
    }
};

// Records: any type with a json_record(const T*) found by argument-dependent lookup.
template <class R>
struct Codec<R, std::void_t<decltype(json_record(static_cast<const R*>(nullptr)))>> {
    static void read(Reader& r, R& out) { json_record(static_cast<const R*>(nullptr)).read(r, out); }
    static void read(const Value& v, R& out) { json_record(static_cast<const R*>(nullptr)).read(v, out); }
};

// --- Record ------------------------------------------------------------------------------------

template <class R>
Record<R>::Record(std::string_view name, std::initializer_list<Field<R>> fields)
    : fields_(fields),
      expected_("struct " + std::string(name)),
      with_len_(expected_ + " with " + std::to_string(fields_.size()) +
                (fields_.size() == 1 ? " element" : " elements")) {
    // Which members were seen is kept in one 64-bit mask.
    if (fields_.size() > 64) throw std::length_error("json::Record: more than 64 members");
}

template <class R>
std::optional<std::string_view> Record<R>::first_missing(uint64_t seen) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].required && !(seen & (uint64_t(1) << i))) return fields_[i].name;
    return std::nullopt;
}

template <class R>
void Record<R>::read(Reader& r, R& out) const {
    int c = r.peek();
    if (c == '{') {
        r.enter();
        uint64_t seen = 0;
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (r.next_key(first, scratch, key)) {
            int i = index_of(key);
            if (i < 0) {
                r.colon();
                r.skip_ignored();
                continue;
            }
            uint64_t bit = uint64_t(1) << i;
            if (seen & bit) r.fail_here("duplicate field `" + std::string(fields_[i].name) + "`");
            seen |= bit;
            r.colon();
            fields_[i].from_reader(r, out);
        }
        r.end_object();
        r.leave();
        if (auto name = first_missing(seen)) r.fail_here("missing field `" + std::string(*name) + "`");
        return;
    }
    if (c == '[') {
        r.enter();
        bool first = true;
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (!r.next_element(first)) {
                // The length named is the number of values given.
                for (size_t j = i; j < fields_.size(); ++j) {
                    if (!fields_[j].required) continue;
                    r.end_array();
                    r.fail_here("invalid length " + std::to_string(i) + ", expected " + with_len_);
                }
                break;
            }
            fields_[i].from_reader(r, out);
        }
        r.end_array();
        r.leave();
        return;
    }
    r.invalid_type(expected_);
}

template <class R>
void Record<R>::read(const Value& v, R& out) const {
    if (const Object* o = v.as_object()) {
        uint64_t seen = 0;
        for (const Member& m : *o) {
            int i = index_of(m.key);
            if (i < 0) continue;
            uint64_t bit = uint64_t(1) << i;
            if (seen & bit) detail::fail("duplicate field `" + std::string(fields_[i].name) + "`");
            seen |= bit;
            fields_[i].from_value(m.value, out);
        }
        if (auto name = first_missing(seen)) detail::fail("missing field `" + std::string(*name) + "`");
        return;
    }
    if (const Array* a = v.as_array()) {
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (i >= a->size()) {
                for (size_t j = i; j < fields_.size(); ++j)
                    if (fields_[j].required)
                        detail::fail("invalid length " + std::to_string(i) + ", expected " + with_len_);
                break;
            }
            fields_[i].from_value((*a)[i], out);
        }
        if (a->size() > fields_.size())
            detail::fail("invalid length " + std::to_string(a->size()) +
                         ", expected fewer elements in array");
        return;
    }
    detail::fail("invalid type: " + unexpected_text(v) + ", expected " + expected_);
}

}  // namespace quarn::json

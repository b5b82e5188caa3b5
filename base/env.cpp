/*
 * Implements the environment snapshot as a vector of name/value pairs that is searched linearly.
 * set replaces a value in place, so each name keeps its first-seen position. lookup sorts a value
 * into present, absent or not UTF-8, and get_utf8 builds on lookup. The debug text of a non-UTF-8
 * value keeps the valid runs as escaped text and shows each bad byte as a hex escape.
 */
#include "base/env.hpp"

#include <cstdio>

#include "base/text.hpp"

namespace quarn {

std::string EnvLookup::debug() const {
    switch (state) {
        case State::Present:
            return debug_quote(value);
        case State::NotPresent:
            return "NotPresent";
        case State::NotUnicode:
            break;
    }
    // Valid runs stay as text (debug-escaped), each byte of a bad sequence shows as \xNN.
    std::string inner;
    // run is where the current valid run starts. flush appends value[run, upto) quoted, dropping
    // the first and last character of the quoted text, so that one pair of quotes encloses all of
    // inner.
    size_t run = 0;
    auto flush = [&](size_t upto) {
        std::string q = debug_quote(std::string_view(value).substr(run, upto - run));
        inner.append(q, 1, q.size() - 2);
    };
    for (size_t i = 0; i < value.size();) {
        // A positive n is a valid sequence and is skipped. Otherwise -n bytes are escaped one by
        // one: "a\xFFb" flushes "a", adds \xFF, and the final flush adds "b".
        int n = utf8_sequence_length(value, i);
        if (n > 0) {
            i += static_cast<size_t>(n);
            continue;
        }
        flush(i);
        for (int k = 0; k < -n; ++k, ++i) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(value[i])));
            inner += buf;
        }
        run = i;
    }
    flush(value.size());
    return "NotUnicode(\"" + inner + "\")";
}

Env Env::from(std::initializer_list<std::pair<std::string, std::string>> vars) {
    Env e;
    for (const auto& [k, v] : vars) e.set(k, v);
    return e;
}

std::optional<std::string_view> Env::get(std::string_view name) const {
    for (const auto& [k, v] : vars)
        if (k == name) return std::string_view(v);
    return std::nullopt;
}

EnvLookup Env::lookup(std::string_view name) const {
    auto v = get(name);
    if (!v) return {EnvLookup::State::NotPresent, {}};
    // A value that is set but not UTF-8 keeps its raw bytes so that debug() can show them.
    if (!is_utf8(*v)) return {EnvLookup::State::NotUnicode, std::string(*v)};
    return {EnvLookup::State::Present, std::string(*v)};
}

std::optional<std::string> Env::get_utf8(std::string_view name) const {
    auto l = lookup(name);
    if (!l.ok()) return std::nullopt;
    return std::move(l.value);
}

// Replacing in place keeps a name at its first position and adds no second pair for it.
void Env::set(std::string_view name, std::string_view value) {
    for (auto& [k, v] : vars)
        if (k == name) {
            v = value;
            return;
        }
    vars.emplace_back(name, value);
}

void Env::remove(std::string_view name) {
    // Erases every pair with this name, not only the first.
    std::erase_if(vars, [&](const auto& kv) { return kv.first == name; });
}

std::vector<std::string> Env::to_strings() const {
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) {
        std::string entry;
        entry.reserve(k.size() + 1 + v.size());
        entry += k;
        entry += '=';
        entry += v;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace quarn

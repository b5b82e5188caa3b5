// A snapshot of the environment. `main` takes one from the process; tests build their own, so no
// test touches the process environment and children see exactly what the snapshot holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn {

struct EnvLookup {
    enum class State { Present, NotPresent, NotUnicode };
    State state;
    std::string value;  // the value, or the raw bytes when not Unicode

    bool ok() const { return state == State::Present; }
    // `NotPresent`, or `NotUnicode("a\xFFb")`.
    std::string debug() const;
};

struct Env {
    std::vector<std::pair<std::string, std::string>> vars;  // in the order first seen

    static Env from_process();
    static Env from(std::initializer_list<std::pair<std::string, std::string>> vars);

    // The raw value, whatever its bytes.
    std::optional<std::string_view> get(std::string_view name) const;
    // The value when set and valid UTF-8.
    EnvLookup lookup(std::string_view name) const;
    // The value when set and valid UTF-8, else none (a non-Unicode value counts as not set).
    std::optional<std::string> get_utf8(std::string_view name) const;

    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    // "NAME=value" strings for a child's environment.
    std::vector<std::string> to_strings() const;
};

}  // namespace quarn

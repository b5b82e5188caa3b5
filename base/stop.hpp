// The stop mechanism: handlers and checks never end the process themselves. They throw one of
// these, and only `main` turns it into output and an exit code, so every handler runs in tests.
#pragma once

#include <source_location>
#include <string>

namespace quarn {

// An orderly stop: exit code 101, the message printed after the thread and source location.
struct Stop {
    std::string message;
    std::source_location loc;
};

// A handler that has already written its own report ends with this code.
struct Exit {
    int code;
};

[[noreturn]] void stop(std::string message, std::source_location loc = std::source_location::current());

// "{text}: {error}" - the form every failing step that carries an error value uses.
[[noreturn]] void stop_with(std::string_view text, std::string_view error,
                            std::source_location loc = std::source_location::current());

[[noreturn]] void exit_with(int code);

// The text `main` writes to stderr for a Stop.
std::string stop_text(const Stop& s);

}  // namespace quarn

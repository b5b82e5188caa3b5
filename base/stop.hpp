// The stop mechanism: handlers and checks never end the process themselves. They throw one of
// these, and only `main` turns it into output and an exit code, so every handler runs in tests.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace quarn {

// Every exit code the tool gives of its own; a wrapped child's code passes through unnamed.
enum class ExitCode : int {
    Success = 0,
    Failure = 1,       // findings, a rejected release, a failed gate
    Usage = 2,         // the words were wrong, or a tool the command asked could not answer
    Unclassified = 3,  // an audit that could not classify everything
    Stopped = 101,     // an orderly stop (Stop)
    CannotStart = 127  // a child program that could not be started
};

constexpr int code_of(ExitCode c) {
    return static_cast<int>(c);
}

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

[[noreturn]] void exit_with(ExitCode code);
// A wrapped child's own exit code, passed on as it is.
[[noreturn]] void exit_with_child_code(int code);

}  // namespace quarn

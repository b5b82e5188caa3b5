/*
 * Each function throws instead of returning: stop and stop_with raise Stop with a message and the
 * caller's source location, while exit_with and exit_with_child_code raise Exit carrying a numeric
 * code.
 */
#include "base/stop.hpp"

namespace quarn {

void stop(std::string message, std::source_location loc) {
    throw Stop{std::move(message), loc};
}

void stop_with(std::string_view text, std::string_view error, std::source_location loc) {
    std::string m(text);
    m += ": ";
    m += error;
    throw Stop{std::move(m), loc};
}

void exit_with(ExitCode code) {
    throw Exit{code_of(code)};
}

void exit_with_child_code(int code) {
    throw Exit{code};
}

}  // namespace quarn

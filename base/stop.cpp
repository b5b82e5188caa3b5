#include "base/stop.hpp"

namespace quarn {

void stop(std::string message, std::source_location loc) { throw Stop{std::move(message), loc}; }

void stop_with(std::string_view text, std::string_view error, std::source_location loc) {
    std::string m(text);
    m += ": ";
    m += error;
    throw Stop{std::move(m), loc};
}

void exit_with(int code) { throw Exit{code}; }

std::string stop_text(const Stop& s) {
    std::string t = "thread 'main' stopped at ";
    t += s.loc.file_name();
    t += ':';
    t += std::to_string(s.loc.line());
    t += ":\n";
    t += s.message;
    t += '\n';
    return t;
}

}  // namespace quarn

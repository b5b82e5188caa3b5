/*
 * Writes text as one output line: one trailing LF or CRLF is dropped, any inner CR or LF becomes a
 * backslash escape, and a single LF is appended; for example "a\nb\r\n" goes out as a, backslash,
 * n, b and then LF.
 */
#include "vek-proto/src/emit.hpp"

#include <cerrno>
#include <ostream>

namespace quarn {

std::string escape_line(std::string_view text) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
        // A CR is part of the line end only in front of the LF.
        if (text.ends_with('\r')) text.remove_suffix(1);
    }
    std::string line;
    line.reserve(text.size() + 1);
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    line += '\n';
    return line;
}

IoResult<Unit> emit_line(std::ostream& out, std::string_view text) {
    std::string line = escape_line(text);
    errno = 0;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // errno is cleared first so that a failed write reports its own cause, with EIO when the
    // stream sets none.
    if (!out) return Err(IoErr::os(errno != 0 ? errno : EIO));
    return Unit{};
}

IoResult<Unit> emit_line_fd(int fd, std::string_view text) {
    return write_all_fd(fd, escape_line(text));
}

}  // namespace quarn

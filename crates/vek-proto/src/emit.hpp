// One-line emission: marker lines that scripts read stay one line whatever text they carry.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/io.hpp"

namespace quarn {

// The text as exactly one line: one trailing LF (or CR LF) is the line's own and is dropped, every
// other LF is written as backslash-n and every other CR as backslash-r, then one LF is appended.
// Backslashes are not doubled, so an escaped line break and a literal backslash-n look alike.
std::string escape_line(std::string_view text);

// Writes the escaped line with one write and does not flush. The caller holds the stream for the
// call, so the line is not interleaved with other output. Returns the stream's I/O error.
IoResult<Unit> emit_line(std::ostream& out, std::string_view text);
// The same on a file descriptor (one write loop).
IoResult<Unit> emit_line_fd(int fd, std::string_view text);

}  // namespace quarn

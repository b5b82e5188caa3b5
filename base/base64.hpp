// Standard base64 (the RFC 4648 alphabet A-Z a-z 0-9 + /, '=' padding, no line breaks), the form
// the node daemon carries stream bytes in.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quarn {

// Padded to a multiple of four characters; empty bytes give "".
std::string base64_encode(std::string_view bytes);

// Strict: the length is a multiple of four, '=' stands only at the end (one or two of them), the
// unused bits of the last symbol are zero, and nothing else (no white space) is accepted. The error
// says what was wrong and where.
Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace quarn

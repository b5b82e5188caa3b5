// The tracker-code finder that keeps internal codes off every public page: the changelog page drops
// the comments that hold one, and the leak check of `check` scans with the same finder.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn {

// Byte offsets [start, end) into a text.
struct ByteRange {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

// The code forms, all ASCII and case-sensitive, each at a word start (start of text, or a previous
// byte that is not an ASCII letter or digit): "REQ-" + upper-case letter; "ADR-", "F-" or
// "releases#" + digit; "M" + digits + "-W" + digit. A code's text runs over [A-Za-z0-9#-].
//
// Returns the spans grouped by form in that order, each group in text order. Not sorted; spans of
// different forms may overlap.
std::vector<ByteRange> find_tracker_codes(std::string_view text);

// The longest prefix of `from` made of ASCII letters, digits, '-' and '#'.
std::string_view code_token(std::string_view from);

}  // namespace quarn

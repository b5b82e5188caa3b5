// The changelog page of the documentation site, and the tracker-code finder that keeps internal
// codes off every public page (the leak check scans with the same finder).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"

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

// The cut that removes the HTML comment holding `code`: the whole lines (final line end included)
// when only white space shares them with the comment, else the comment alone. None when the code
// stands in no comment, or its comment never closes. `text` must be valid UTF-8.
std::optional<ByteRange> enclosing_comment(std::string_view text, ByteRange code);

// `text` without the comments that hold a tracker code; other comments and bare codes stay.
// `text` must be valid UTF-8.
std::string strip_commented_codes(std::string_view text);

// The page: title (the changelog's own "# " first line, else "# Changelog"), the generated-page
// note, then the body without its leading line ends. Line ends become LF. Never fails.
std::string render_changelog(std::string_view changelog);

// Renders <root>/CHANGELOG.md and writes or compares docs-site/src/changelog.md. Returns the
// report text on failure.
Result<Unit, std::string> gen_changelog(Ctx& ctx, const std::string& root, GenMode mode);

}  // namespace quarn

// The changelog page of the documentation site, without the comments that hold tracker codes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/tracker_codes.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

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

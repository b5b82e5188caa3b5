#include "quarn/src/changelog.hpp"

#include <algorithm>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "quarn/src/page.hpp"

namespace quarn {

namespace {

constexpr std::string_view kNote =
    "> **Generated** from the repository `CHANGELOG.md` (`cargo run -p quarn -- gen`) and drift-gated in CI — this page cannot disagree with the changelog. Do not edit by hand.\n"
    "\n";
constexpr std::string_view kFallbackTitle = "# Changelog\n\n";

}  // namespace

std::optional<ByteRange> enclosing_comment(std::string_view text, ByteRange code) {
    size_t open = text.substr(0, code.start).rfind("<!--");
    if (open == std::string_view::npos) return std::nullopt;
    if (text.substr(open, code.start - open).find("-->") != std::string_view::npos) return std::nullopt;
    // Searched from the code's start, not its end: a code's text swallows dashes, so in
    // "<!-- REQ-A1-->" it overlaps the comment's own closer, and a search from its end would run on
    // to a later comment's closer and cut the public text in between.
    size_t close = text.find("-->", code.start);
    if (close == std::string_view::npos) return std::nullopt;
    size_t comment_end = close + 3;

    size_t line_start = 0;
    if (size_t nl = text.substr(0, open).rfind('\n'); nl != std::string_view::npos) line_start = nl + 1;
    size_t line_end = text.size();
    if (size_t nl = text.find('\n', comment_end); nl != std::string_view::npos) line_end = nl + 1;

    if (is_blank(text.substr(line_start, open - line_start)) &&
        is_blank(text.substr(comment_end, line_end - comment_end)))
        return ByteRange{line_start, line_end};
    return ByteRange{open, comment_end};
}

std::string strip_commented_codes(std::string_view text) {
    std::vector<ByteRange> cuts;
    for (const ByteRange& code : find_tracker_codes(text))
        if (auto cut = enclosing_comment(text, code)) cuts.push_back(*cut);
    if (cuts.empty()) return std::string(text);
    std::sort(cuts.begin(), cuts.end(), [](const ByteRange& a, const ByteRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });

    std::string out;
    out.reserve(text.size());
    size_t p = 0;
    for (const ByteRange& cut : cuts) {
        if (cut.start < p) {
            p = std::max(p, cut.end);
            continue;
        }
        out.append(text, p, cut.start - p);
        p = cut.end;
    }
    out.append(text, p);
    return out;
}

std::string render_changelog(std::string_view changelog) {
    std::string text = strip_commented_codes(crlf_to_lf(changelog));
    std::string_view body = text;
    std::string page;
    page.reserve(text.size() + kNote.size() + kFallbackTitle.size());
    size_t nl = text.find('\n');
    if (nl != std::string::npos && text.starts_with("# ")) {
        page.append(text, 0, nl);
        page += "\n\n";
        body.remove_prefix(nl + 1);
    } else {
        page += kFallbackTitle;
    }
    page += kNote;
    size_t lead = body.find_first_not_of('\n');
    page += lead == std::string_view::npos ? std::string_view() : body.substr(lead);
    return page;
}

GenResult<Unit> gen_changelog(Ctx& ctx, const std::string& root, GenMode mode) {
    std::string path = join(root, "CHANGELOG.md");
    auto text = read_regular_text(path);
    if (!text) return Err{"quarn: read " + path + ": " + text.error().display()};
    return gate_page(ctx, root, kChangelogPage, "CHANGELOG.md", render_changelog(*text), mode);
}

}  // namespace quarn

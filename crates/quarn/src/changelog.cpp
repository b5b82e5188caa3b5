#include "quarn/src/changelog.hpp"

#include <algorithm>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "quarn/src/forward_find.hpp"
#include "quarn/src/page.hpp"

namespace quarn {

namespace {

constexpr std::string_view kNote =
    "> **Generated** from the repository `CHANGELOG.md` (`cargo run -p quarn -- gen`) and drift-gated in CI — this page cannot disagree with the changelog. Do not edit by hand.\n"
    "\n";
constexpr std::string_view kFallbackTitle = "# Changelog\n\n";
constexpr size_t kNone = std::string_view::npos;

// The last `marker` lying wholly before a position that never decreases from one call to the next:
// each search resumes where the one before stopped, so together they walk the text once.
struct LastBefore {
    std::string_view marker;
    size_t last = kNone;
    size_t from = 0;
    size_t operator()(std::string_view text, size_t pos) {
        std::string_view head = text.substr(0, pos);
        for (size_t at; (at = head.find(marker, from)) != kNone; from = at + 1) last = at;
        // A marker not found yet ends at or after `pos`.
        if (pos >= marker.size()) from = std::max(from, pos - marker.size() + 1);
        return last;
    }
};

// The comment cuts of codes taken in text order. What many codes share (their comment's closer,
// its lines' ends) is found once, and each search resumes where the one before stopped, so a
// changelog with many codes (after a comment that never closes, in no comment, chained in one
// comment, in many comments on one line) is walked a few times in all, never once per code.
class CommentCuts {
  public:
    explicit CommentCuts(std::string_view text)
        : text_(text), closes_(plain_finds(text, "-->")), line_feeds_after_(plain_finds(text, "\n")) {}

    // The cut for the code starting at `start`; `start` must not decrease from one call to the next.
    std::optional<ByteRange> cut(size_t start) {
        size_t open = opens_(text_, start);
        size_t shut = shuts_(text_, start);
        if (open == kNone || (shut != kNone && shut >= open)) return std::nullopt;
        // Searched from the code's start, not its end: a code's text swallows dashes, so in
        // "<!-- REQ-A1-->" it overlaps the comment's own closer, and a search from its end would run
        // on to a later comment's closer and cut the public text in between.
        size_t close = closes_.at_or_after(start);
        if (close == kNone) return std::nullopt;
        size_t comment_end = close + 3;

        size_t nl = line_feeds_before_(text_, open);
        size_t line_start = nl == kNone ? 0 : nl + 1;
        if (lead_line_ != line_start) {
            // Found for the line's first comment with a code; any later one on the line has that
            // comment's "<" before it.
            lead_line_ = line_start;
            lead_end_ = open - trim_start(text_.substr(line_start, open - line_start)).size();
        }
        if (tail_close_ != close) {
            tail_close_ = close;
            size_t after = line_feeds_after_.at_or_after(comment_end);
            line_end_ = after == kNone ? text_.size() : after + 1;
            tail_blank_ = trim_start(text_.substr(comment_end, line_end_ - comment_end)).empty();
        }
        if (lead_end_ >= open && tail_blank_) return ByteRange{line_start, line_end_};
        return ByteRange{open, comment_end};
    }

  private:
    std::string_view text_;
    LastBefore opens_{"<!--"}, shuts_{"-->"}, line_feeds_before_{"\n"};
    ForwardFind closes_, line_feeds_after_;
    size_t lead_line_ = kNone, lead_end_ = 0;   // where lead_line_'s leading white space ends
    size_t tail_close_ = kNone, line_end_ = 0;  // after the first LF after tail_close_'s "-->"
    bool tail_blank_ = false;                   // only white space from that "-->" to line_end_
};

}  // namespace

std::optional<ByteRange> enclosing_comment(std::string_view text, ByteRange code) {
    return CommentCuts(text).cut(code.start);
}

std::string strip_commented_codes(std::string_view text) {
    std::vector<ByteRange> codes = find_tracker_codes(text);
    std::sort(codes.begin(), codes.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    // Codes taken in text order give their cuts in the order of the cuts' starts: a later comment
    // opens after an earlier one, and when it takes its whole line, that line starts after any
    // earlier comment (which would otherwise stand before it on the line). So each cut merges with
    // the ones before it as it comes.
    CommentCuts comments(text);
    std::string out;
    out.reserve(text.size());
    size_t p = 0;
    for (const ByteRange& code : codes) {
        auto cut = comments.cut(code.start);
        if (!cut) continue;
        if (cut->start < p) {
            p = std::max(p, cut->end);
            continue;
        }
        out.append(text, p, cut->start - p);
        p = cut->end;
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

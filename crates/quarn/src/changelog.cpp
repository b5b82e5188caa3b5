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

bool is_code_char(char c) {
    return is_ascii_alnum(c) || c == '-' || c == '#';
}

bool at_word_start(std::string_view text, size_t i) {
    return i == 0 || !is_ascii_alnum(text[i - 1]);
}

ByteRange code_at(std::string_view text, size_t start) {
    return {start, start + code_token(text.substr(start)).size()};
}

}  // namespace

std::string_view code_token(std::string_view from) {
    size_t n = 0;
    while (n < from.size() && is_code_char(from[n])) ++n;
    return from.substr(0, n);
}

std::vector<ByteRange> find_tracker_codes(std::string_view text) {
    struct Form {
        std::string_view prefix;
        bool (*next_ok)(char32_t);
    };
    static constexpr Form kForms[] = {{"REQ-", is_ascii_upper},
                                      {"ADR-", is_ascii_digit},
                                      {"F-", is_ascii_digit},
                                      {"releases#", is_ascii_digit}};

    std::vector<ByteRange> spans;
    for (const Form& form : kForms) {
        for (size_t at = 0; (at = text.find(form.prefix, at)) != std::string_view::npos;
             at += form.prefix.size()) {
            size_t next = at + form.prefix.size();
            if (at_word_start(text, at) && next < text.size() && form.next_ok(text[next]))
                spans.push_back(code_at(text, at));
        }
    }
    // "M" + digits + "-W" + digit: found from its "-W", since the digits before it vary in number.
    for (size_t at = 0; (at = text.find("-W", at)) != std::string_view::npos; at += 2) {
        if (at + 2 >= text.size() || !is_ascii_digit(text[at + 2])) continue;
        size_t digits = at;
        while (digits > 0 && is_ascii_digit(text[digits - 1])) --digits;
        if (digits == at || digits == 0) continue;
        size_t m = digits - 1;
        if (text[m] != 'M' || !at_word_start(text, m)) continue;
        spans.push_back(code_at(text, m));
    }
    return spans;
}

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

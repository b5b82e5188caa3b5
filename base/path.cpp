/*
 * Splits a path into typed components (prefix, root, ".", "..", normal) held as offsets into the
 * original text, so parent, file name, extension and stem come out as substrings of the input,
 * while join and path_prefix work on the prefix length directly. The style decides which
 * characters separate and whether a Windows drive or share prefix is recognized; file_name, and
 * the extension and stem built on it, use the native style. Empty pieces from repeated or trailing
 * separators are dropped, and "." is kept only at the start of a relative path.
 */
#include "base/path.hpp"

#include <vector>

namespace quarn {

bool is_separator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

namespace {

enum class Kind { Prefix, Root, CurDir, ParentDir, Normal };
// A component as the half-open range [begin, end) of the path it came from, with its kind.
struct Comp {
    size_t begin, end;
    Kind kind;
};

// The length of a Windows path's prefix: a drive ("C:") or a UNC share ("\\server\share", verbatim
// "\\?\..." forms included, up to the share's end); 0 for none.
size_t prefix_length(std::string_view p, PathStyle style) {
    if (style != PathStyle::Windows) return 0;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A letter and a colon is a drive prefix of length 2, whatever follows, so "C:a" and "C:\a"
    // both begin with "C:".
    if (p.size() >= 2 && alpha(p[0]) && p[1] == ':') return 2;
    if (p.size() >= 2 && is_separator(p[0], style) && is_separator(p[1], style)) {
        // "\\server\share" or "\\?\C:": two more components belong to the prefix.
        size_t i = 2;
        for (int part = 0; part < 2 && i < p.size(); ++part) {
            while (i < p.size() && !is_separator(p[i], style)) ++i;
            // Only the separator between the first and second part is taken in; the scan stops at
            // the separator after the second part, which stays out of the prefix.
            // "\\server\share\x" gives 14 and "\\?\C:\x" gives 6.
            if (part == 0 && i < p.size()) ++i;
        }
        return i;
    }
    return 0;
}

std::vector<Comp> components(std::string_view p, PathStyle style) {
    std::vector<Comp> out;
    size_t i = prefix_length(p, style);
    if (i > 0) out.push_back({0, i, Kind::Prefix});
    // Only one separator becomes the root; any further ones yield empty pieces that the loop
    // drops.
    if (i < p.size() && is_separator(p[i], style)) {
        out.push_back({i, i + 1, Kind::Root});
        ++i;
    }
    bool first = true;
    // Runs one step with i == p.size() when the path ends in a separator, giving an empty piece
    // that is skipped, so "a/" and "a" decompose alike.
    while (i <= p.size()) {
        size_t j = i;
        while (j < p.size() && !is_separator(p[j], style)) ++j;
        if (j == std::string_view::npos) j = p.size();
        std::string_view piece = p.substr(i, j - i);
        if (piece == ".") {
            // "." counts only as the leading component of a relative path.
            if (first && out.empty()) out.push_back({i, j, Kind::CurDir});
        } else if (piece == "..") {
            // ".." is kept wherever it appears and never cancels the component before it.
            out.push_back({i, j, Kind::ParentDir});
        } else if (!piece.empty()) {
            out.push_back({i, j, Kind::Normal});
        }
        first = false;
        i = j + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string> parent(std::string_view p, PathStyle style) {
    auto comps = components(p, style);
    // "/a" gives "/" because the root remains, "a" gives "", and "a/b/" gives "a": the cut is at
    // the end of the remaining last component, so trailing separators go too.
    if (comps.empty() || comps.back().kind == Kind::Root || comps.back().kind == Kind::Prefix)
        return std::nullopt;
    comps.pop_back();
    if (comps.empty()) return std::string();
    return std::string(p.substr(0, comps.back().end));
}

std::string join(std::string_view base, std::string_view comp, PathStyle style) {
    size_t comp_prefix = prefix_length(comp, style);
    if (comp_prefix > 0) return std::string(comp);
    if (!comp.empty() && is_separator(comp[0], style)) {
        // A rooted path without a prefix keeps the base's drive or share.
        return std::string(base.substr(0, prefix_length(base, style))) + std::string(comp);
    }
    std::string out(base);
    size_t base_prefix = prefix_length(base, style);
    // "C:" + "a" is "C:a", relative to that drive's current folder.
    bool bare_drive = base_prefix == 2 && base.size() == 2;
    if (!out.empty() && !is_separator(out.back(), style) && !bare_drive)
        out += style == PathStyle::Windows ? '\\' : '/';
    out += comp;
    return out;
}

std::optional<std::string> path_prefix(std::string_view p, PathStyle style) {
    size_t n = prefix_length(p, style);
    if (n == 0) return std::nullopt;
    return std::string(p.substr(0, n));
}

std::optional<std::string> file_name(std::string_view p) {
    auto comps = components(p, kNativePathStyle);
    if (comps.empty() || comps.back().kind != Kind::Normal) return std::nullopt;
    return std::string(p.substr(comps.back().begin, comps.back().end - comps.back().begin));
}

std::optional<std::string> extension(std::string_view p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    size_t dot = name->rfind('.');
    // "archive.tar.gz" gives "gz", ".bashrc" gives none, and "a." gives an empty string rather
    // than none.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::string> file_stem(std::string_view p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    size_t dot = name->rfind('.');
    // A name with no dot, or one that starts with its only dot such as ".bashrc", is its own stem;
    // otherwise everything before the last dot, "a.tar.gz" giving "a.tar".
    if (dot == std::string::npos || dot == 0) return name;
    return name->substr(0, dot);
}

}  // namespace quarn

#include "base/path.hpp"

#include <vector>

#include "base/env.hpp"

namespace quarn {

namespace {

enum class Kind { Root, CurDir, ParentDir, Normal };
struct Comp {
    size_t begin, end;
    Kind kind;
};

std::vector<Comp> components(std::string_view p) {
    std::vector<Comp> out;
    size_t i = 0;
    if (!p.empty() && p[0] == '/') {
        out.push_back({0, 1, Kind::Root});
        i = 1;
    }
    bool first = true;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view piece = p.substr(i, j - i);
        if (piece == ".") {
            // "." counts only as the leading component of a relative path.
            if (first && out.empty()) out.push_back({i, j, Kind::CurDir});
        } else if (piece == "..") {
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

std::optional<std::string> parent(std::string_view p) {
    auto comps = components(p);
    if (comps.empty() || comps.back().kind == Kind::Root) return std::nullopt;
    comps.pop_back();
    if (comps.empty()) return std::string();
    return std::string(p.substr(0, comps.back().end));
}

std::string join(std::string_view base, std::string_view comp) {
    if (!comp.empty() && comp[0] == '/') return std::string(comp);
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += comp;
    return out;
}

std::optional<std::string> file_name(std::string_view p) {
    auto comps = components(p);
    if (comps.empty() || comps.back().kind != Kind::Normal) return std::nullopt;
    return std::string(p.substr(comps.back().begin, comps.back().end - comps.back().begin));
}

std::optional<std::string> extension(std::string_view p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

std::optional<std::string> file_stem(std::string_view p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name->substr(0, dot);
}

std::string temp_dir(const Env& env) {
    auto t = env.get("TMPDIR");
    if (t && !t->empty()) return std::string(*t);
    return "/tmp";
}

}  // namespace quarn

#include "quarn/src/space_runs.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/rust_files.hpp"

namespace quarn {

namespace {

std::u32string decode(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) out += next_char(s, i);
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

bool is_scalar(uint64_t v) {
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

const std::string_view kExemptKeywords[] = {"assert", "debug_assert", "expect(", "panic!", "unreachable!"};

}  // namespace

bool marker_has_token(std::string_view line) {
    const std::string_view marker = "spacerun-ok";
    size_t at = line.find(marker);
    if (at == std::string_view::npos) return false;
    std::string_view after = line.substr(at + marker.size());
    after = after.substr(0, after.find(marker));
    if (!after.starts_with(':')) return false;
    std::u32string rest = decode(after.substr(1));
    size_t k = 0;
    while (k < rest.size() && is_whitespace(rest[k])) ++k;
    return k < rest.size() && is_ascii_alnum(rest[k]);
}

bool spacerun_exempt(const std::vector<std::string_view>& lines, size_t i) {
    if (marker_has_token(lines[i])) return true;
    for (size_t k = i; k-- > 0;) {
        std::string_view t = trim(lines[k]);
        if (t.empty()) continue;
        if (!t.starts_with("//")) return false;
        if (marker_has_token(lines[k])) return true;
    }
    return false;
}

size_t skip_test_block(const std::vector<std::string_view>& lines, size_t start) {
    enum class State { Code, Str, Raw } state = State::Code;
    size_t hashes = 0;
    size_t depth = 0;
    bool opened = false;
    for (size_t li = start; li < lines.size(); ++li) {
        std::u32string l = decode(lines[li]);
        size_t n = l.size();
        for (size_t j = 0; j < n;) {
            char32_t c = l[j];
            if (state == State::Code) {
                if (c == U'/' && j + 1 < n && l[j + 1] == U'/') break;
                if (c == U'\'' && j + 2 < n && (l[j + 1] == U'{' || l[j + 1] == U'}') && l[j + 2] == U'\'') {
                    j += 3;
                } else if (c == U'r') {
                    size_t k = j + 1;
                    while (k < n && l[k] == U'#') ++k;
                    if (k < n && l[k] == U'"') {
                        state = State::Raw;
                        hashes = k - j - 1;
                        j = k + 1;
                    } else {
                        ++j;
                    }
                } else if (c == U'"') {
                    state = State::Str;
                    ++j;
                } else if (c == U'{') {
                    ++depth;
                    opened = true;
                    ++j;
                } else if (c == U'}') {
                    if (depth > 0) --depth;
                    if (opened && depth == 0) return li + 1;
                    ++j;
                } else {
                    ++j;
                }
            } else if (state == State::Str) {
                if (c == U'\\') {
                    j += 2;
                } else {
                    if (c == U'"') state = State::Code;
                    ++j;
                }
            } else {
                size_t k = j + 1;
                while (c == U'"' && k < n && k - j - 1 < hashes && l[k] == U'#') ++k;
                if (c == U'"' && k - j - 1 == hashes) {
                    state = State::Code;
                    j = k;
                } else {
                    ++j;
                }
            }
        }
    }
    return lines.size();
}

std::pair<std::string, size_t> extract_literal(const std::vector<std::string_view>& lines, size_t i,
                                               size_t j) {
    std::u32string raw;
    std::u32string l = decode(lines[i]);
    size_t k = j + 1;
    for (;;) {
        bool continued = false;
        while (k < l.size()) {
            char32_t c = l[k];
            if (c == U'\\' && k + 1 == l.size()) {
                raw += U"\\\n";
                continued = true;
                break;
            }
            if (c == U'\\') {
                raw += c;
                raw += l[k + 1];
                k += 2;
            } else if (c == U'"') {
                return {encode(raw), i};
            } else {
                raw += c;
                ++k;
            }
        }
        if (!continued || i + 1 >= lines.size()) return {encode(raw), i};
        l = decode(lines[++i]);
        k = 0;
    }
}

std::string render_literal(std::string_view raw_text) {
    std::u32string raw = decode(raw_text);
    std::u32string out;
    size_t n = raw.size();
    auto skip_space = [&](size_t k) {
        while (k < n && raw[k] != U'\n' && is_whitespace(raw[k])) ++k;
        return k;
    };
    for (size_t k = 0; k < n;) {
        char32_t c = raw[k];
        if (c != U'\\' || k + 1 == n) {
            out += c;
            ++k;
            continue;
        }
        char32_t e = raw[k + 1];
        k += 2;
        switch (e) {
            case U'\n':
                k = skip_space(k);
                break;
            case U'\r':
                if (k < n && raw[k] == U'\n') ++k;
                k = skip_space(k);
                break;
            case U'"':
            case U'\'':
            case U'\\':
                out += e;
                break;
            case U'0':
                out += U'\0';
                break;
            case U'n':
                out += U'\n';
                break;
            case U'r':
                out += U'\r';
                break;
            case U't':
                out += U'\t';
                break;
            case U'u': {
                std::u32string digits;
                if (k < n && raw[k] == U'{') {
                    size_t close = raw.find(U'}', k + 1);
                    digits = raw.substr(k + 1,
                                        close == std::u32string::npos ? std::u32string::npos : close - k - 1);
                    k = close == std::u32string::npos ? n : close + 1;
                }
                auto v = parse_unsigned(encode(digits), 0xFFFFFFFF, 16);
                if (v && is_scalar(*v)) out += static_cast<char32_t>(*v);
                break;
            }
            case U'x': {
                uint32_t v = 0;
                size_t taken = 0;
                while (taken < 2 && k < n && is_ascii_hexdigit(raw[k])) {
                    v = v * 16 + *hex_digit(static_cast<char>(raw[k]));
                    ++taken;
                    ++k;
                }
                if (taken > 0) out += static_cast<char32_t>(v);
                break;
            }
            default:
                out += U'\\';
                out += e;
        }
    }
    return encode(out);
}

std::vector<std::pair<size_t, std::string>> interior_runs(std::string_view rendered) {
    std::vector<std::pair<size_t, std::string>> out;
    for (std::string_view line : lines(rendered)) {
        for (size_t k = 0; k < line.size();) {
            if (line[k] != ' ') {
                ++k;
                continue;
            }
            size_t end = line.find_first_not_of(' ', k);
            if (end == std::string_view::npos) break;  // the run reaches the line's end
            if (k > 0 && end - k >= 3) out.emplace_back(end - k, std::string(line));
            k = end;
        }
    }
    return out;
}

std::vector<SpaceRun> space_runs_in_file(std::string_view text) {
    std::vector<std::string_view> ls = lines(text);
    std::vector<SpaceRun> hits;
    for (size_t i = 0; i < ls.size(); ++i) {
        if (ls[i].starts_with("#[cfg(test)]")) {
            i = skip_test_block(ls, i);
            --i;  // the loop's step lands on the line after the block
            continue;
        }
        if (trim_start(ls[i]).starts_with("//")) continue;
        bool exempt = false;
        for (std::string_view kw : kExemptKeywords)
            exempt = exempt || ls[i].find(kw) != std::string_view::npos;
        exempt = exempt || spacerun_exempt(ls, i);
        std::u32string l = decode(ls[i]);
        for (size_t j = 0; j < l.size();) {
            // Not a quote, or the quote after a raw string's "r" or "#": step over it.
            if (l[j] != U'"' || (j > 0 && (l[j - 1] == U'r' || l[j - 1] == U'#'))) {
                ++j;
            } else if (j > 0 && l[j - 1] == U'\'' && j + 1 < l.size() && l[j + 1] == U'\'') {
                j += 2;
            } else {
                auto [raw, end] = extract_literal(ls, i, j);
                if (!exempt)
                    for (auto& [run, line] : interior_runs(render_literal(raw)))
                        hits.push_back({std::move(line), i + 1, run});
                if (end != i) {
                    i = end;
                    break;
                }
                j += char_count(raw) + 2;
            }
        }
    }
    return hits;
}

void walk_rust_files(const std::string& folder,
                     const std::function<void(const std::string& path, const std::string& text)>& visit) {
    for (const std::string& path : rust_file_paths(folder)) {
        auto data = read_regular_file(path);
        if (data && is_utf8(*data)) visit(path, *data);
    }
}

std::vector<SpaceRunHit> scan_roots(const std::vector<std::string>& roots) {
    std::vector<SpaceRunHit> hits;
    for (const std::string& root : roots) {
        walk_rust_files(root, [&](const std::string& path, const std::string& text) {
            for (SpaceRun& r : space_runs_in_file(text)) hits.push_back({path, std::move(r)});
        });
    }
    return hits;
}

void check_space_runs(Ctx& ctx) {
    std::string root = ctx.repo_root();
    std::vector<std::string> roots;
    for (std::string_view r : kSpaceRunRoots) roots.push_back(join(root, r));
    auto hits = scan_roots(roots);
    if (hits.empty()) return;
    std::string report = "quarn check: FAILED — " + std::to_string(hits.size()) +
                         " interior space run(s) in operator-facing text\n";
    for (const SpaceRunHit& h : hits) {
        report += "  " + escape_controls(h.file) + ":" + std::to_string(h.at.line) + "  run of " +
                  std::to_string(h.at.run) + " spaces\n    rendered: " + debug_quote(h.at.rendered) + "\n";
    }
    report +=
        "  A run like this is usually a Rust line-continuation backslash that was eaten: the literal still compiles and still passes, and only the RENDERED text is wrong.\n"
        "  If the run is deliberate (a padded column, an aligned table), write `spacerun-ok: <token> — <reason>` in a comment on the literal's opening line, or on the comment line directly above it when the literal is continued and its opening line must end in the backslash. The TOKEN is required: it is what lets one decision with many sites be grouped and re-audited later, so a bare marker exempts nothing.\n";
    ctx.err << report << std::flush;
    exit_with(ExitCode::Failure);
}

}  // namespace quarn

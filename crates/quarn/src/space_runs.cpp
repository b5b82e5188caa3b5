/*
 * Finds string literals in Rust sources whose rendered text holds a run of three or more spaces
 * between other characters, and fails the check with a report when any exist. check_space_runs
 * builds the roots, scan_roots walks each readable UTF-8 file, and space_runs_in_file walks its
 * lines, skipping `#[cfg(test)]` blocks and comment lines and working out whether each line is
 * exempt. Each literal then goes through extract_literal (raw source text, joined across
 * backslash-continued lines), render_literal (escapes resolved) and interior_runs (runs found).
 * MarkerAbove is fed lines lazily, so its state always describes the lines just before the current
 * one.
 */
#include "quarn/src/space_runs.hpp"

#include <iterator>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/rust_files.hpp"

// Every character this scanner looks for is ASCII, and no byte of a longer UTF-8 sequence is, so it
// walks bytes: a character's neighbour is the byte beside it, and the others pass through unread.

namespace quarn {

namespace {

// A Unicode scalar value: at most 0x10FFFF and outside the surrogate range, so 0xD800 and 0x110000
// both fail.
bool is_scalar(uint64_t v) {
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

// Matched as plain substrings anywhere in the line, so a line holding any of them exempts every
// literal on it.
const std::string_view kExemptKeywords[] = {"assert", "debug_assert", "expect(", "panic!", "unreachable!"};

// Whether the comment lines above a line carry a marker (blank lines passed over). Fed every line in
// order, so that no line walks back over the lines before it.
class MarkerAbove {
  public:
    bool marked() const { return marked_; }
    // A non-blank line sets the mark only if it is a comment that either carries a marker itself
    // or follows a marked comment; any code line clears it, and blank lines keep it. So "//
    // spacerun-ok: t — x", then "// more", then a blank line still marks the next code line.
    void pass(std::string_view line) {
        std::string_view t = trim(line);
        if (!t.empty()) marked_ = t.starts_with("//") && (marked_ || marker_has_token(line));
    }

  private:
    bool marked_ = false;
};

// Adds the interior runs of one rendered literal; the runs of one rendered line share one copy of it.
void add_runs(std::vector<SpaceRun>& hits, std::string_view rendered, size_t line) {
    // interior_runs gives views into the same rendered line for every run on it, so comparing data
    // pointers makes one shared copy per rendered line; the report relies on that sharing to quote
    // each line once.
    std::shared_ptr<const std::string> shared;
    const char* shared_from = nullptr;
    for (auto [run, text] : interior_runs(rendered)) {
        if (text.data() != shared_from) {
            shared = std::make_shared<const std::string>(text);
            shared_from = text.data();
        }
        hits.push_back({shared, line, run});
    }
}

}  // namespace

// Only the first "spacerun-ok" counts, and what follows it is cut at any later one. It needs a ':'
// right after it, then, past optional whitespace, an ASCII letter or digit. "spacerun-ok: table —
// aligned" passes, while "spacerun-ok:" and "spacerun-ok — x" do not.
bool marker_has_token(std::string_view line) {
    const std::string_view marker = "spacerun-ok";
    size_t at = line.find(marker);
    if (at == std::string_view::npos) return false;
    std::string_view after = line.substr(at + marker.size());
    after = after.substr(0, after.find(marker));
    if (!after.starts_with(':')) return false;
    std::string_view token = trim_start(after.substr(1));
    return !token.empty() && is_ascii_alnum(token[0]);
}

// Starts at the attribute line and tracks braces outside line comments, strings, raw strings and
// the char literals '{' and '}'. It returns the line after the one where the first opened brace
// closes back to depth zero, so that whole line is skipped. If no brace ever closes, the rest of
// the file is skipped.
Lines::iterator skip_test_block(const Lines& lines, Lines::iterator start) {
    enum class State { Code, Str, Raw } state = State::Code;
    size_t hashes = 0;
    size_t depth = 0;
    bool opened = false;
    for (auto it = start; it != lines.end(); ++it) {
        std::string_view l = *it;
        size_t n = l.size();
        for (size_t j = 0; j < n;) {
            char c = l[j];
            if (state == State::Code) {
                if (c == '/' && j + 1 < n && l[j + 1] == '/') break;
                if (c == '\'' && j + 2 < n && (l[j + 1] == '{' || l[j + 1] == '}') && l[j + 2] == '\'') {
                    j += 3;
                } else if (c == 'r') {
                    size_t k = j + 1;
                    while (k < n && l[k] == '#') ++k;
                    if (k < n && l[k] == '"') {
                        state = State::Raw;
                        hashes = k - j - 1;
                        j = k + 1;
                    } else {
                        ++j;
                    }
                } else if (c == '"') {
                    state = State::Str;
                    ++j;
                } else if (c == '{') {
                    ++depth;
                    opened = true;
                    ++j;
                } else if (c == '}') {
                    if (depth > 0) --depth;
                    if (opened && depth == 0) return std::next(it);
                    ++j;
                } else {
                    ++j;
                }
            } else if (state == State::Str) {
                if (c == '\\') {
                    // Skips the escaped character, so \" does not end the string.
                    j += 2;
                } else {
                    if (c == '"') state = State::Code;
                    ++j;
                }
            } else {
                size_t k = j + 1;
                while (c == '"' && k < n && k - j - 1 < hashes && l[k] == '#') ++k;
                // Closes only on a quote followed by exactly `hashes` '#' characters: with 2
                // hashes, `"##` closes and `"#` does not.
                if (c == '"' && k - j - 1 == hashes) {
                    state = State::Code;
                    j = k;
                } else {
                    ++j;
                }
            }
        }
    }
    return lines.end();
}

// j is the index of the opening quote on *at. The returned text leaves out both quotes, and the
// returned iterator is the line where the literal ends. A line that ends inside the literal
// without a backslash ends the literal there.
std::pair<std::string, Lines::iterator> extract_literal(const Lines& lines, Lines::iterator at, size_t j) {
    std::string raw;
    std::string_view l = *at;
    size_t k = j + 1;
    for (;;) {
        size_t from = k;
        // To the closing quote or the line's end, over escaped characters; a final backslash stops
        // on itself.
        while (k < l.size() && l[k] != '"' && !(l[k] == '\\' && k + 1 == l.size())) k += l[k] == '\\' ? 2 : 1;
        raw.append(l.substr(from, k - from));
        if (k == l.size() || l[k] == '"') return {std::move(raw), at};
        // The final backslash was left out of the text, so it is put back with a newline as a
        // continuation escape, which render_literal then removes along with the next line's
        // leading whitespace.
        raw += "\\\n";
        auto next = std::next(at);
        if (next == lines.end()) return {std::move(raw), at};
        at = next;
        l = *at;
        k = 0;
    }
}

// Resolves Rust string escapes. A backslash at the very end, and any unknown escape, are kept as
// written.
std::string render_literal(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());  // no escape renders longer than it is written
    size_t n = raw.size();
    // Skips whitespace characters, stopping before a '\n'.
    auto skip_space = [&](size_t k) {
        while (k < n && raw[k] != '\n') {
            size_t next = k;
            if (!is_whitespace(next_char(raw, next))) break;
            k = next;
        }
        return k;
    };
    for (size_t k = 0; k < n;) {
        char c = raw[k];
        if (c != '\\' || k + 1 == n) {
            out += c;
            ++k;
            continue;
        }
        char e = raw[k + 1];
        k += 2;
        switch (e) {
            case '\n':
                k = skip_space(k);
                break;
            case '\r':
                if (k < n && raw[k] == '\n') ++k;
                k = skip_space(k);
                break;
            case '"':
            case '\'':
            case '\\':
                out += e;
                break;
            case '0':
                out += '\0';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::string_view digits;
                if (k < n && raw[k] == '{') {
                    size_t close = raw.find('}', k + 1);
                    digits = raw.substr(k + 1, close == std::string_view::npos ? close : close - k - 1);
                    k = close == std::string_view::npos ? n : close + 1;
                }
                auto v = parse_unsigned(digits, 0xFFFFFFFF, 16);
                if (v && is_scalar(*v)) append_utf8(out, static_cast<char32_t>(*v));
                break;
            }
            case 'x': {
                uint32_t v = 0;
                size_t taken = 0;
                while (taken < 2 && k < n && is_ascii_hexdigit(static_cast<unsigned char>(raw[k]))) {
                    v = v * 16 + *hex_digit(raw[k]);
                    ++taken;
                    ++k;
                }
                // Up to two hex digits taken as a code point and written as UTF-8, so "\xe9" adds
                // the two bytes of U+00E9.
                if (taken > 0) append_utf8(out, static_cast<char32_t>(v));
                break;
            }
            default:
                out += '\\';
                out += e;
        }
    }
    return out;
}

// Only ' ' counts, not tabs. A run must have a non-space before it (k > 0) and after it. In "a   b
// " the three-space run counts and the trailing four do not; a leading run never counts. Each
// result pairs the run's length with the whole rendered line.
std::vector<std::pair<size_t, std::string_view>> interior_runs(std::string_view rendered) {
    std::vector<std::pair<size_t, std::string_view>> out;
    for (std::string_view line : lines(rendered)) {
        for (size_t k = 0; k < line.size();) {
            if (line[k] != ' ') {
                ++k;
                continue;
            }
            size_t end = line.find_first_not_of(' ', k);
            if (end == std::string_view::npos) break;  // the run reaches the line's end
            if (k > 0 && end - k >= 3) out.emplace_back(end - k, line);
            k = end;
        }
    }
    return out;
}

std::vector<SpaceRun> space_runs_in_file(std::string_view text) {
    Lines ls(text);
    std::vector<SpaceRun> hits;
    MarkerAbove above;
    // Comment and test-block lines are fed too, once `fed` catches up, so the marker state covers
    // every line above.
    auto fed = ls.begin();  // the lines `above` has been given
    for (auto it = ls.begin(); it != ls.end();) {
        std::string_view line = *it;
        if (line.starts_with("#[cfg(test)]")) {
            it = skip_test_block(ls, it);
            continue;
        }
        auto next = std::next(it);
        if (trim_start(line).starts_with("//")) {
            it = next;
            continue;
        }
        for (; fed != it; ++fed) above.pass(*fed);
        // Line numbers are one-based.
        bool exempt = marker_has_token(line) || above.marked();
        for (std::string_view kw : kExemptKeywords)
            exempt = exempt || line.find(kw) != std::string_view::npos;
        for (size_t j = 0; j < line.size();) {
            // Not a quote, or the quote after a raw string's "r" or "#": step over it.
            if (line[j] != '"' || (j > 0 && (line[j - 1] == 'r' || line[j - 1] == '#'))) {
                ++j;
            } else if (j > 0 && line[j - 1] == '\'' && j + 1 < line.size() && line[j + 1] == '\'') {
                j += 2;
            } else {
                auto [raw, end] = extract_literal(ls, it, j);
                if (!exempt) add_runs(hits, render_literal(raw), it.index() + 1);
                // A literal that spans lines resumes the scan on the line after its last one; the
                // rest of that last line is not scanned.
                if (end != it) {
                    next = std::next(end);
                    break;
                }
                // Moves past both quotes: for `x = "a b"` with j = 4, the text "a b" gives j = 9,
                // just past the closing quote.
                j += raw.size() + 2;
            }
        }
        it = next;
    }
    return hits;
}

void walk_rust_files(const std::string& folder,
                     const std::function<void(const std::string& path, const std::string& text)>& visit) {
    for (const std::string& path : rust_file_paths(folder)) {
        auto data = read_regular_file(path);
        // Files that can't be read, or aren't valid UTF-8, are skipped without a message.
        if (data && is_utf8(*data)) visit(path, *data);
    }
}

std::vector<SpaceRunFile> scan_roots(const std::vector<std::string>& roots) {
    std::vector<SpaceRunFile> files;
    for (const std::string& root : roots) {
        walk_rust_files(root, [&](const std::string& path, const std::string& text) {
            auto runs = space_runs_in_file(text);
            // Only files with at least one run are kept, in the order rust_file_paths gives.
            if (!runs.empty()) files.push_back({path, std::move(runs)});
        });
    }
    return files;
}

// Returns normally when nothing is found. Otherwise it prints the total count and each hit, then
// exits with Failure.
void check_space_runs(Ctx& ctx) {
    std::string root = ctx.repo_root();
    std::vector<std::string> roots;
    for (std::string_view r : kSpaceRunRoots) roots.push_back(join(root, r));
    auto files = scan_roots(roots);
    if (files.empty()) return;
    size_t count = 0;
    for (const SpaceRunFile& f : files) count += f.runs.size();
    ctx.err << "quarn check: FAILED — " + std::to_string(count) +
                   " interior space run(s) in operator-facing text\n";
    // A hit at a time: each shows its whole rendered line, and a line with many runs is shown as
    // many times.
    for (const SpaceRunFile& f : files) {
        std::string file = escape_controls(f.file);
        const std::string* quoted_line = nullptr;
        std::string quoted, hit;
        for (const SpaceRun& r : f.runs) {
            // debug_quote runs again only when the shared rendered line changes, so several runs
            // on one line reuse one quote.
            if (quoted_line != r.rendered.get()) quoted = debug_quote(*(quoted_line = r.rendered.get()));
            hit = "  " + file + ":" + std::to_string(r.line) + "  run of " + std::to_string(r.run) +
                  " spaces\n    rendered: ";
            hit += quoted;
            hit += '\n';
            ctx.err << hit;
        }
    }
    ctx.err
        << "  A run like this is usually a Rust line-continuation backslash that was eaten: the literal still compiles and still passes, and only the RENDERED text is wrong.\n"
           "  If the run is deliberate (a padded column, an aligned table), write `spacerun-ok: <token> — <reason>` in a comment on the literal's opening line, or on the comment line directly above it when the literal is continued and its opening line must end in the backslash. The TOKEN is required: it is what lets one decision with many sites be grouped and re-audited later, so a bare marker exempts nothing.\n"
        << std::flush;
    exit_with(ExitCode::Failure);
}

}  // namespace quarn

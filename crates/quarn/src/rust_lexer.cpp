#include "quarn/src/rust_lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace quarn {

// The byte classes and small helpers the token loop in the header shares.
using namespace rust_lexer_detail;

namespace {

std::string line_error(unsigned line, std::string_view what) {
    std::string e = "line " + std::to_string(line) + ": ";
    e += what;
    return e;
}

// Position of the first byte `c` at or after `from`, or the end.
size_t find_byte(std::string_view text, size_t from, char c) {
    if (from >= text.size()) return text.size();
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
}

}  // namespace

Result<Unit, std::string> collect_rust_files(const std::string& folder, std::vector<std::string>& list) {
    auto entries = list_dir_sorted(folder, UnreadableEntries::Keep);
    if (!entries) return Err{folder + ": " + entries.error().display()};
    for (const DirEntry& entry : *entries) {
        if (entry.error) return Err{entry.error->display()};
        std::string path = join(folder, entry.name);
        // A symlinked folder is not entered. Neither it nor a FIFO or device is collected, whatever
        // its name: reading one would wait for a writer or never end.
        if (entry.type == NodeKind::Dir) {
            auto sub = collect_rust_files(path, list);
            if (!sub) return sub;
        } else if (extension(entry.name) == "rs" && is_regular_entry(path, entry.type)) {
            list.push_back(std::move(path));
        }
    }
    return Unit{};
}

namespace {

// The character-literal rule over a window, given `close`: the first "}" at or after an earlier search's
// start (the end when there is none), and `seen`: the window's first bytes hold no "}". Callers go
// forward through the text, so a brace found once serves every "\u{" escape before it; a search starts
// again only when the escape lies past that brace. A text of escapes that never close is so searched
// once, not once per escape. Undecided (only when more text follows): the window ends before the rule
// can tell.
CharLiteral char_literal_in(std::string_view text, size_t q, size_t& close, size_t seen, bool last) {
    const size_t n = text.size();
    const CharLiteral short_of_text{last ? CharLiteral::No : CharLiteral::Undecided};
    if (q + 1 >= n) return short_of_text;
    size_t r;
    if (text[q + 1] == '\\') {
        if (q + 2 >= n) return short_of_text;
        char form = text[q + 2];
        if (form == 'u' && q + 3 >= n && !last) return short_of_text;
        if (form == 'u' && q + 3 < n && text[q + 3] == '{') {
            if (close < q + 4) close = find_byte(text, std::max(q + 4, seen), '}');
            if (close == n) return short_of_text;
            r = close + 1;
        } else if (form == 'x') {
            r = q + 5;  // the two hex digits are not examined
        } else {
            r = q + 3;
        }
    } else {
        if (q + 1 + utf8_needed(static_cast<unsigned char>(text[q + 1])) > n && !last) return short_of_text;
        int len = utf8_sequence_length(text, q + 1);
        if (len <= 0) return {CharLiteral::No};
        r = q + 1 + static_cast<size_t>(len);
    }
    if (r >= n) return short_of_text;
    if (text[r] == '\'') return {CharLiteral::Yes, r + 1};
    return {CharLiteral::No};
}

}  // namespace

std::optional<size_t> char_literal_end(std::string_view text, size_t q) {
    size_t close = 0;
    CharLiteral lit = char_literal_in(text, q, close, 0, true);
    if (lit.verdict == CharLiteral::Yes) return lit.end;
    return std::nullopt;
}

CharLiteral RustLexer::char_literal(size_t q) {
    return char_literal_in(text_, q, close_brace_, seen_, last_);
}

void RustLexer::feed(std::string_view window, Window end) {
    // The bytes left unread were looked at as far as the old window went: a word or a "\u{" escape left
    // unread resumes its search there.
    seen_ = starved_ ? std::min(seen_unread_, window.size()) : 0;
    text_ = window;
    last_ = end == Window::Last;
    starved_ = false;
    p_ = 0;
    close_brace_ = 0;
}

size_t RustLexer::starve(size_t from, unsigned line, size_t seen, size_t got) {
    starved_ = true;
    seen_unread_ = seen;
    p_ = from;
    line_ = line;
    return got;
}

void RustLexer::fail(unsigned where, std::string_view what) {
    error_ = line_error(where, what);
    p_ = text_.size();
}

// Reads on from p_ and line_ through the comment or string the lexer is inside: true once it closes
// (inside_ is then Code), false when the window ends first (inside_ still says what it is in) or at an
// error. The scan works on the members, so that next_batch keeps its position in registers.
bool RustLexer::read_inside() {
    const std::string_view text = text_;
    const size_t n = text.size();
    const char* const s = text.data();
    const bool last = last_;
    auto at = [s, n](size_t i) { return i < n ? static_cast<unsigned char>(s[i]) : 0u; };
    size_t p = p_;
    unsigned line = line_;
    bool closed = false;
    switch (inside_) {
        case Inside::Code:
            closed = true;
            break;
        case Inside::LineComment:
            p = find_byte(text, p, '\n');  // the line feed is not consumed
            closed = p < n || last;
            break;
        case Inside::BlockComment: {
            // Every opener and closer holds a "*", so the scan goes from one "*" to the next: a "/" just
            // before it that no closer took opens a comment, a "/" after it closes one.
            size_t depth = depth_;
            auto pass_to = [&](size_t to) {
                line += static_cast<unsigned>(count_lfs(text, p, to));
                p = to;
            };
            while (p < n) {
                const size_t star = find_byte(text, p, '*');
                if (star == n) {
                    // A "/" that ends the window may open a comment with the next one's first byte.
                    pass_to(!last && s[n - 1] == '/' ? n - 1 : n);
                    break;
                }
                if (star > p && s[star - 1] == '/') {
                    pass_to(star + 1);
                    ++depth;
                    continue;
                }
                if (star + 1 == n && !last) {  // what follows it decides
                    pass_to(star);
                    break;
                }
                if (at(star + 1) != '/') {
                    pass_to(star + 1);
                    continue;
                }
                pass_to(star + 2);
                if (--depth == 0) {
                    closed = true;
                    break;
                }
            }
            depth_ = depth;
            if (!closed && last) fail(first_line_, "unclosed comment");
            break;
        }
        case Inside::String:
            for (;;) {
                // The bytes that are no double quote, backslash or line feed pass a look-up each.
                while (p < n && !kStringStops[static_cast<unsigned char>(s[p])]) ++p;
                if (p >= n || s[p] == '"') break;
                if (s[p] == '\n') {
                    ++line;
                    ++p;
                    continue;
                }
                if (p + 1 == n && !last) break;  // the escaped byte comes with the next window
                line += at(p + 1) == '\n';
                p += 2;
            }
            if (p < n && s[p] == '"') {
                ++p;
                closed = true;
            } else if (last) {
                fail(first_line_, "unclosed string");
            }
            break;
        case Inside::RawString: {
            // On to the first closer: a double quote and hashes_ hashes.
            const size_t count = hashes_;
            for (;;) {
                size_t q = find_byte(text, p, '"');
                if (q == n) {
                    line += static_cast<unsigned>(count_lfs(text, p, n));
                    p = n;
                    break;
                }
                size_t h = 0;
                while (h < count && q + 1 + h < n && s[q + 1 + h] == '#') ++h;
                if (h == count) {
                    line += static_cast<unsigned>(count_lfs(text, p, q + 1 + count));
                    p = q + 1 + count;
                    closed = true;
                    break;
                }
                if (q + 1 + h == n && !last) {  // the closer may go on in the next window
                    line += static_cast<unsigned>(count_lfs(text, p, q));
                    p = q;
                    break;
                }
                line += static_cast<unsigned>(count_lfs(text, p, q + 1));
                p = q + 1;
            }
            if (!closed && last) fail(first_line_, "unclosed raw string");
            break;
        }
    }
    if (error_) return false;
    p_ = p;
    line_ = line;
    if (closed) inside_ = Inside::Code;
    return closed;
}

size_t RustLexer::next_batch(std::span<LexToken> out) {
    LexToken* const to = out.data();
    return run([to](size_t got, const LexToken& t) { to[got] = t; },
               [cap = out.size()](size_t got) { return got == cap; }, Dense{});
}

void Utf8Stream::take(std::string_view piece) {
    if (!valid_) return;
    size_t i = 0;
    if (held_ > 0) {
        const size_t need = utf8_needed(static_cast<unsigned char>(part_[0]));
        while (held_ < need && i < piece.size()) part_[held_++] = piece[i++];
        if (held_ < need) return;
        valid_ = utf8_sequence_length(std::string_view(part_, held_), 0) == static_cast<int>(need);
        held_ = 0;
        if (!valid_) return;
    }
    // A character that the piece's end cuts waits for the next piece: its leading byte is at most three
    // bytes from the end, followed only by continuation bytes.
    size_t cut = piece.size();
    size_t lead = piece.size();
    while (lead > i && piece.size() - lead < 4) {
        --lead;
        if ((static_cast<unsigned char>(piece[lead]) & 0xC0) != 0x80) {
            if (lead + utf8_needed(static_cast<unsigned char>(piece[lead])) > piece.size()) cut = lead;
            break;
        }
    }
    valid_ = is_utf8(piece.substr(i, cut - i));
    for (size_t k = cut; k < piece.size(); ++k) part_[held_++] = piece[k];
}

Result<std::vector<LexToken>, std::string> lex_rust(std::string_view text) {
    std::vector<LexToken> tokens;
    RustLexer lexer(text);
    std::array<LexToken, 256> batch;
    while (size_t got = lexer.next_batch(batch))
        tokens.insert(tokens.end(), batch.begin(), batch.begin() + got);
    if (lexer.error()) return Err{*lexer.error()};
    return tokens;
}

std::string unclosed_body_error(unsigned fn_line) {
    return line_error(fn_line, "unclosed function body");
}

Result<std::vector<FnBody>, std::string> function_bodies(std::span<const LexToken> tokens) {
    std::vector<FnBody> bodies;
    BodyFinder<size_t> finder;  // each open body's place in `bodies`
    for (const LexToken& t : tokens) {
        finder.take(
            t,
            [&](std::string_view name, unsigned line) {
                bodies.push_back({name, {&t + 1, size_t{0}}, line});
                return bodies.size() - 1;
            },
            [&](size_t body) {
                FnBody& b = bodies[body];
                b.tokens = {b.tokens.data(), &t};
            });
    }
    if (auto line = finder.unclosed_line()) return Err{unclosed_body_error(*line)};
    return bodies;
}

}  // namespace quarn

#include "quarn/src/rust_lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace quarn {

namespace {

constexpr bool is_word_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// What a byte can start. RawPrefix, Word and Digit come last: a word goes on over all three.
enum class ByteClass : unsigned char {
    Other,
    Space,
    Slash,
    DoubleQuote,
    SingleQuote,
    RawPrefix,
    Word,
    Digit
};

constexpr std::array<ByteClass, 256> byte_classes() {
    std::array<ByteClass, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        if (is_word_start(static_cast<unsigned char>(c))) t[c] = ByteClass::Word;
        if (c >= '0' && c <= '9') t[c] = ByteClass::Digit;
    }
    // Vertical tab (0x0B) is not white space here: it is a token of its own.
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) t[c] = ByteClass::Space;
    t['/'] = ByteClass::Slash;
    t['"'] = ByteClass::DoubleQuote;
    t['\''] = ByteClass::SingleQuote;
    for (unsigned char c : {'r', 'b', 'c'}) t[c] = ByteClass::RawPrefix;
    return t;
}
constexpr std::array<ByteClass, 256> kByteClass = byte_classes();

std::string line_error(unsigned line, std::string_view what) {
    std::string e = "line " + std::to_string(line) + ": ";
    e += what;
    return e;
}

size_t count_lfs(std::string_view text, size_t from, size_t to) {
    return static_cast<size_t>(std::count(text.begin() + from, text.begin() + to, '\n'));
}

// Position of the first byte `c` at or after `from`, or the end.
size_t find_byte(std::string_view text, size_t from, char c) {
    if (from >= text.size()) return text.size();
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
}

// Where the hashes of a raw string would start when `p` opens one ("br", "cr" or "r"), else none.
std::optional<size_t> raw_string_hashes(std::string_view text, size_t p) {
    unsigned char c = static_cast<unsigned char>(text[p]);
    if ((c == 'b' || c == 'c') && p + 1 < text.size() && text[p + 1] == 'r') return p + 2;
    if (c == 'r') return p + 1;
    return std::nullopt;
}

// The opening quote of a raw string starting at `p`: after its prefix and run of hashes there must be
// a double quote, else `p` does not open one (and no shorter prefix is tried).
std::optional<size_t> raw_string_quote(std::string_view text, size_t p) {
    auto hashes = raw_string_hashes(text, p);
    if (!hashes) return std::nullopt;
    size_t q = *hashes;
    while (q < text.size() && text[q] == '#') ++q;
    if (q < text.size() && text[q] == '"') return q;
    return std::nullopt;
}

// Just after the first closer (a double quote and `count` hashes) after the opening quote, or none.
std::optional<size_t> raw_string_end(std::string_view text, size_t quote, size_t count) {
    const size_t n = text.size();
    for (size_t q = find_byte(text, quote + 1, '"'); q < n; q = find_byte(text, q + 1, '"')) {
        size_t h = 0;
        while (h < count && q + 1 + h < n && text[q + 1 + h] == '#') ++h;
        if (h == count) return q + 1 + count;
    }
    return std::nullopt;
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

// The character-literal rule, given `close`: the first "}" at or after an earlier search's start (the
// end when there is none). Callers go forward through the text, so a brace found once serves every
// "\u{" escape before it; a search starts again only when the escape lies past that brace. A text of
// escapes that never close is so searched once, not once per escape.
std::optional<size_t> char_literal_end_after(std::string_view text, size_t q, size_t& close) {
    const size_t n = text.size();
    if (q + 1 >= n) return std::nullopt;
    size_t r;
    if (text[q + 1] == '\\') {
        if (q + 2 >= n) return std::nullopt;
        char form = text[q + 2];
        if (form == 'u' && q + 3 < n && text[q + 3] == '{') {
            if (close < q + 4) close = find_byte(text, q + 4, '}');
            if (close == n) return std::nullopt;
            r = close + 1;
        } else if (form == 'x') {
            r = q + 5;  // the two hex digits are not examined
        } else {
            r = q + 3;
        }
    } else {
        int len = utf8_sequence_length(text, q + 1);
        if (len <= 0) return std::nullopt;
        r = q + 1 + static_cast<size_t>(len);
    }
    if (r < n && text[r] == '\'') return r + 1;
    return std::nullopt;
}

}  // namespace

std::optional<size_t> char_literal_end(std::string_view text, size_t q) {
    size_t close = 0;
    return char_literal_end_after(text, q, close);
}

size_t RustLexer::next_batch(std::span<LexToken> out) {
    const std::string_view text = text_;
    const size_t n = text.size();
    const char* const s = text.data();
    const size_t cap = out.size();
    size_t p = p_;
    unsigned line = line_;
    size_t got = 0;
    auto at = [&](size_t i) { return i < n ? static_cast<unsigned char>(s[i]) : 0u; };
    auto emit = [&](size_t from, size_t to) {
        out[got++] = {std::string_view(s + from, to - from), line};
        p = to;
    };
    // A word goes on over letters, digits and "_".
    auto emit_word = [&] {
        size_t end = p + 1;
        while (end < n && kByteClass[static_cast<unsigned char>(s[end])] >= ByteClass::RawPrefix) ++end;
        emit(p, end);
    };
    auto fail = [&](unsigned where, std::string_view what) {
        error_ = line_error(where, what);
        p_ = n;
        return got;
    };
    // The rules apply in a fixed order; each one can only fit on its own first bytes, so switching on
    // the byte keeps that order: "/" (comments, else a token), "r" "b" "c" (a raw string, else a word),
    // a double quote, a single quote (a character literal, else a token), white space, the rest. Words
    // and ASCII punctuation, most tokens, are tried before the switch: a jump through it costs more.
    while (got < cap) {
        // White space, which follows most tokens, is skipped before the dispatch rather than through
        // it; only line feeds count. Indentation, after a line feed, goes four spaces at a time.
        while (p < n && kByteClass[static_cast<unsigned char>(s[p])] == ByteClass::Space) {
            if (s[p++] != '\n') continue;
            ++line;
            while (p + 4 <= n && std::memcmp(s + p, "    ", 4) == 0) p += 4;
        }
        if (p == n) break;
        const unsigned char c = static_cast<unsigned char>(s[p]);
        const ByteClass cls = kByteClass[c];
        if (cls == ByteClass::Word) {
            emit_word();
            continue;
        }
        if (cls == ByteClass::Other && c < 0x80) {
            emit(p, p + 1);
            continue;
        }
        switch (cls) {
            case ByteClass::Space:
                continue;  // skipped above
            case ByteClass::Slash: {
                if (at(p + 1) == '/') {
                    p = find_byte(text, p + 2, '\n');  // the line feed is not consumed
                    continue;
                }
                if (at(p + 1) == '*') {
                    const unsigned first = line;
                    p += 2;
                    unsigned depth = 1;
                    while (p < n) {
                        char b = s[p];
                        if (b == '/' && at(p + 1) == '*') {
                            ++depth;
                            p += 2;
                        } else if (b == '*' && at(p + 1) == '/') {
                            p += 2;
                            if (--depth == 0) break;
                        } else {
                            line += b == '\n';
                            ++p;
                        }
                    }
                    if (depth > 0) return fail(first, "unclosed comment");
                    continue;
                }
                emit(p, p + 1);
                continue;
            }
            case ByteClass::RawPrefix: {
                // Most words starting so are no raw string, which the byte after the first tells.
                const unsigned after = at(p + 1);
                const bool may_open = after == '#' || after == '"' || after == 'r';
                if (auto quote = may_open ? raw_string_quote(text, p) : std::nullopt) {
                    const size_t count = *quote - *raw_string_hashes(text, p);
                    auto end = raw_string_end(text, *quote, count);
                    if (!end) return fail(line, "unclosed raw string");
                    line += static_cast<unsigned>(count_lfs(text, p, *end));
                    p = *end;
                    continue;
                }
                if (c == 'r' && after == '#' && is_word_start(at(p + 2))) p += 2;  // a raw identifier
                emit_word();
                continue;
            }
            case ByteClass::Word:
                emit_word();
                continue;
            case ByteClass::DoubleQuote: {
                const unsigned first = line;
                ++p;
                while (p < n && s[p] != '"') {
                    if (s[p] == '\\') {
                        line += at(p + 1) == '\n';
                        p += 2;
                    } else {
                        line += s[p] == '\n';
                        ++p;
                    }
                }
                if (p >= n) return fail(first, "unclosed string");
                ++p;
                continue;
            }
            case ByteClass::SingleQuote:
                if (auto end = char_literal_end_after(text, p, close_brace_)) {
                    line += static_cast<unsigned>(count_lfs(text, p, *end));
                    p = *end;
                    continue;
                }
                emit(p, p + 1);
                continue;
            case ByteClass::Digit:
            case ByteClass::Other: {
                if (c < 0x80) {
                    emit(p, p + 1);
                    continue;
                }
                int len = utf8_sequence_length(text, p);
                emit(p, p + (len > 0 ? static_cast<size_t>(len) : 1));
                continue;
            }
        }
    }
    p_ = p;
    line_ = line;
    return got;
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

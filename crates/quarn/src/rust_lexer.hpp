// A small lexer for the workspace's Rust sources: it drops comments, string, raw-string and character
// literals and white space, and yields words and single-character punctuation with their lines. It is
// not a full Rust lexer: "12" is two tokens, "::" two ":" tokens, a lifetime a "'" token and a word.
// The audits that reason about token sequences inside functions build on it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "base/text.hpp"

// SSE2, which every x86-64 processor has and both builds target.
#include <emmintrin.h>

namespace quarn {

// A token borrows its text from the source text, which must outlive it.
struct LexToken {
    std::string_view text;
    unsigned line = 0;  // 1-based line of the token's first byte
    bool operator==(const LexToken&) const = default;
};

// A function body borrows from the token list, which must outlive it: `tokens` holds the tokens strictly
// between the body's outer braces.
struct FnBody {
    std::string_view name;  // the token after `fn`
    std::span<const LexToken> tokens;
    unsigned line = 0;  // the `fn` token's line
};

// Appends every file below `folder` whose name has the extension "rs" (case-sensitive; ".rs" alone has
// none) that is a regular file or a link to one (a dangling link counts; its read reports it).
// Folders are walked in byte order of their entries' names; a symlink is never walked into. Errors:
// "{folder}: {os error}" when a folder cannot be listed, the bare os error when an entry or its type cannot
// be read. On error `list` keeps what was appended before it.
Result<Unit, std::string> collect_rust_files(const std::string& folder, std::vector<std::string>& list);

// What RustLexer's token loop, a template in this header, shares with its other parts.
namespace rust_lexer_detail {

inline constexpr bool is_word_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// What a byte can start. Punct is an ASCII byte that is a token by itself, Other a byte of 0x80 or
// more. RawPrefix, Word and Digit come last: a word goes on over all three.
enum class ByteClass : unsigned char {
    Other,
    Punct,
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
        if (c < 0x80) t[c] = ByteClass::Punct;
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
inline constexpr std::array<ByteClass, 256> kByteClass = byte_classes();

// How many bytes the character a byte leads takes when well formed: what must be at hand before it is
// judged (utf8_sequence_length reads no further). A byte that leads none takes itself alone.
constexpr size_t utf8_needed(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// The bytes a string's scan stops at.
inline constexpr std::array<bool, 256> kStringStops = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '\\', '\n'}) t[c] = true;
    return t;
}();

inline LexToken token(const char* s, size_t from, size_t to, unsigned line) {
    return {std::string_view(s + from, to - from), line};
}

// What the character-literal rule makes of a single quote.
struct CharLiteral {
    enum { No, Yes, Undecided } verdict;
    size_t end = 0;  // just after the literal, for Yes
};

// Eight bytes to a step: a byte is a line feed when it XORs to zero, and the zero bytes of a word are
// told exactly (no carry from one byte into the next) by the high bit each sets, counted at once.
inline size_t count_lfs(std::string_view text, size_t from, size_t to) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const char* const s = text.data();
    size_t count = 0;
    for (; from + 8 <= to; from += 8) {
        uint64_t word;
        std::memcpy(&word, s + from, 8);
        const uint64_t x = word ^ (kOnes * '\n');
        // The high bits moved to the low ones and summed into the top byte by one multiplication
        // (a bit count would be a library call where the build targets no CPU that counts bits).
        const uint64_t high = ~(((x & kLow7) + kLow7) | x | kLow7);
        count += static_cast<size_t>(((high >> 7) * kOnes) >> 56);
    }
    for (; from < to; ++from) count += s[from] == '\n';
    return count;
}

// What the 64 bytes from a position are, a bit each (bit k for the byte k on), for the token loop's
// block scan.
struct ByteMasks {
    uint64_t word = 0;     // a letter, digit or "_": a byte a word goes on over
    uint64_t digit = 0;    // "0" to "9"
    uint64_t space = 0;    // white space
    uint64_t lf = 0;       // a line feed
    uint64_t special = 0;  // "/", a quote, a byte of 0x80 or more: left to the rules of its class
    uint64_t opens = 0;    // a double quote or "#": what follows the prefix of a raw string
    uint64_t r = 0;        // "r"
};

// The masks of s[0, 64): a byte at a time, by the classes the rules use; what byte_masks, sixteen
// bytes to a step, is held to.
inline ByteMasks byte_masks_bytewise(const char* s) {
    ByteMasks m;
    for (unsigned k = 0; k < 64; ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        const ByteClass cls = kByteClass[c];
        const uint64_t bit = uint64_t{1} << k;
        if (cls >= ByteClass::RawPrefix) m.word |= bit;
        if (cls == ByteClass::Digit) m.digit |= bit;
        if (cls == ByteClass::Space) m.space |= bit;
        if (c == '\n') m.lf |= bit;
        if (cls == ByteClass::Other || cls == ByteClass::Slash || cls == ByteClass::DoubleQuote ||
            cls == ByteClass::SingleQuote)
            m.special |= bit;
        if (c == '"' || c == '#') m.opens |= bit;
        if (c == 'r') m.r |= bit;
    }
    return m;
}

[[gnu::always_inline]] inline ByteMasks byte_masks(const char* s) {
    auto splat = [](unsigned c) { return _mm_set1_epi8(static_cast<char>(c)); };
    auto eq = [&splat](__m128i x, unsigned c) { return _mm_cmpeq_epi8(x, splat(c)); };
    // Bytes from `lo` to lo + count - 1: moved to start at -128, where a signed comparison tells them.
    auto in = [&splat](__m128i x, unsigned lo, unsigned count) {
        return _mm_cmplt_epi8(_mm_add_epi8(x, splat((0x80 - lo) & 0xFF)), splat(0x80 + count));
    };
    auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
    ByteMasks m;
    for (size_t k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
        const __m128i digit = in(v, '0', 10);
        // A letter's case bit set, the two cases are one range; "_" and the digits join them.
        const __m128i word = either(either(in(either(v, splat(0x20)), 'a', 26), eq(v, '_')), digit);
        const __m128i lf = eq(v, '\n');
        // Tab to carriage return, but for the vertical tab, which is a token.
        const __m128i space = either(eq(v, ' '), _mm_andnot_si128(eq(v, '\v'), in(v, '\t', 5)));
        // A byte of 0x80 or more has the high bit that the mask is taken from.
        const __m128i quote = eq(v, '"');
        const __m128i special = either(either(eq(v, '/'), quote), either(eq(v, '\''), v));
        auto put = [k](uint64_t& to, __m128i x) {
            to |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(x))) << (16 * k);
        };
        put(m.word, word);
        put(m.digit, digit);
        put(m.space, space);
        put(m.lf, lf);
        put(m.special, special);
        put(m.opens, either(quote, eq(v, '#')));
        put(m.r, eq(v, 'r'));
    }
    return m;
}

// The bytes of s[0, 64) that are one of `set`, a bit each; what bytes_of is held to.
template <size_t N>
uint64_t bytes_of_bytewise(const char* s, const std::array<char, N>& set) {
    uint64_t mask = 0;
    for (unsigned k = 0; k < 64; ++k)
        if (std::find(set.begin(), set.end(), s[k]) != set.end()) mask |= uint64_t{1} << k;
    return mask;
}

template <size_t N>
[[gnu::always_inline]] inline uint64_t bytes_of(const char* s, const std::array<char, N>& set) {
    uint64_t mask = 0;
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
        __m128i any = _mm_setzero_si128();
#pragma GCC unroll 16
        for (char c : set) any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
        mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any))) << (16 * k);
    }
    return mask;
}

}  // namespace rust_lexer_detail

// Whether the text goes on after a window the lexer is given.
enum class Window : bool { More, Last };

// Yields the tokens of a text one at a time, in source order. A pass holds no token list: an audit over a
// large file keeps only what its rules need. Errors, carrying the line where the construct began and no
// file name: "line {n}: unclosed comment", "line {n}: unclosed string", "line {n}: unclosed raw string".
// Any bytes are accepted; a byte that does not start a well-formed UTF-8 character is a token of its own.
//
// The text comes whole (the constructor with a text) or in windows (feed), which give the same tokens
// and error wherever the text is cut. A window starts with the bytes the lexer left unread in the one
// before (unread()): a token, or the few bytes that decide what comes next, cut by the window's end.
// Comments and strings, however long, are read on across windows and never left unread. What is left
// unread is a word, the prefix of a raw string with its hashes, or a character literal "'\u{" up to the
// next "}" (for text that holds no such brace for long, that is long). Tokens borrow from the window
// they were found in, valid until the next feed.
class RustLexer {
  public:
    RustLexer() = default;
    // The whole text, which must outlive the lexer and its tokens.
    explicit RustLexer(std::string_view text) { feed(text, Window::Last); }
    // The next window: unread() bytes of the previous one, then those that follow them.
    void feed(std::string_view window, Window end);
    // The next tokens into `out`, as many as fit: their count, less than out.size() only when the window
    // is used up as far as it can be, at the end of the text, or at an error, which `error` then holds; 0
    // once there is nothing more in this window. Tokens before an error are not valid output: the caller
    // must check `error` at the end. A batch spares a large file's tokens a call each.
    size_t next_batch(std::span<LexToken> out);
    // The next token into `token`; false when the window is used up, at the end of the text or at an
    // error.
    bool next(LexToken& token) { return next_batch({&token, 1}) == 1; }
    // Every token of the window up to where next_batch would give 0, each to `take(const LexToken&)`
    // as it is found: what a batch costs a token, stored and loaded again, it is spared. The same
    // tokens, error and unread() as next_batch.
    template <class Take>
    void each(Take&& take) {
        // `take` is copied into the loop, so that what it holds stays in registers there, not behind
        // a reference that every store of the consumer's might change.
        run([take](size_t, const LexToken& t) mutable { take(t); }, Unbounded{}, Dense{});
    }
    // As each, to `sink.take(const LexToken&)`, for a sink to which most tokens say only that they are
    // none of a few: while `sink.quiet()`, a token whose first byte is none of `Sink::kFirstBytes` (a
    // std::array of char) is passed over unseen, and a run of such tokens is told to the sink as one,
    // by `sink.take_plain(c)` with the first byte of its last token, before the next token it takes
    // (a run may be told in parts). The tokens it skips cost it nothing.
    template <class Sink>
    void each_sparse(Sink& sink) {
        run([&sink](size_t, const LexToken& t) { sink.take(t); }, Unbounded{}, &sink);
    }
    // Once next_batch gives 0 on a window that is not the last: how many bytes at the window's end the
    // next window must start with.
    size_t unread() const { return text_.size() - p_; }
    const std::optional<std::string>& error() const { return error_; }

  private:
    // The `full` of each: with it the loop counts no tokens (`put` is given 0 for every one) and tests
    // no limit.
    struct Unbounded {
        bool operator()(size_t) const { return false; }
    };
    // The `sparse` of each and next_batch: every token goes to `put`.
    struct Dense {};
    // The token loop behind next_batch, each and each_sparse: the n-th token (from 0) to
    // `put(n, token)`, until `full(count)`; `sparse` is Dense or the sink of each_sparse.
    template <class Put, class Full, class Sparse>
    size_t run(Put put, Full full, Sparse sparse);
    // What the character-literal rule makes of the single quote at `q` in the window.
    rust_lexer_detail::CharLiteral char_literal(size_t q);
    // Ends the batch: the window waits for more text from `from` on, `seen` bytes of which a word or a
    // "\u{" escape's search for its brace has looked at. Returns `got`.
    size_t starve(size_t from, unsigned line, size_t seen, size_t got);
    void fail(unsigned where, std::string_view what);
    // Where the word at `p` in the window `s` of `n` bytes ends, or the window's end.
    size_t word_end(const char* s, size_t n, size_t p) const;
    bool read_inside();

    // What the lexer is inside of when a window ends.
    enum class Inside : unsigned char { Code, LineComment, BlockComment, String, RawString };
    std::string_view text_;
    bool last_ = true;
    bool starved_ = false;    // the window is used up: the rest waits for more text
    size_t seen_unread_ = 0;  // of the bytes left unread, those the next window's seen_ covers
    size_t p_ = 0;
    unsigned line_ = 1;
    Inside inside_ = Inside::Code;
    unsigned first_line_ = 0;  // where the comment or string being read began
    size_t depth_ = 0;         // of the block comment being read
    size_t hashes_ = 0;        // of the raw string being read
    size_t close_brace_ = 0;   // the first "}" at or after the last "\u{" escape searched from
    // The window's first bytes already looked at in the window before, which left them unread: a word
    // goes on over them, and none is a "}".
    size_t seen_ = 0;
    std::optional<std::string> error_;
};

// Checks text that comes in pieces for strict UTF-8, a character cut between two pieces included.
class Utf8Stream {
  public:
    void take(std::string_view piece);
    // Whether everything taken was valid UTF-8 and ended with a whole character.
    bool valid() const { return valid_ && held_ == 0; }
    // Whether what was taken so far cannot start valid UTF-8, whatever follows.
    bool broken() const { return !valid_; }

  private:
    bool valid_ = true;
    char part_[4] = {};
    size_t held_ = 0;  // bytes of a character that the last piece cut
};

// Every token of `text` (see RustLexer), borrowing from it (never pass a temporary).
Result<std::vector<LexToken>, std::string> lex_rust(std::string_view text);

// For a single quote at `q`: the position just after the character literal that starts there, or none
// when it does not start one (a lifetime or a loop label, or the text ends first).
std::optional<size_t> char_literal_end(std::string_view text, size_t q);

// Function bodies found as tokens stream by, in one pass however long a signature or deep the nesting.
// A signature (`fn`, its name, "(" or "<") waits for the next "{" or ";": "{" opens the body of every
// signature waiting, ";" drops them. A body ends at the "}" that matches its opening brace; a "}" outside
// every brace closes nothing. `Body` is what the user keeps of each open body. With `Name` a string_view
// the finder borrows the names from the token texts; a std::string copies them, for tokens that do not
// outlive their window (RustLexer::feed).
template <class Body, class Name = std::string_view>
class BodyFinder {
  public:
    // Takes the next token. `open(name, fn_line)` makes the Body of each body the token opens, in
    // order of their `fn` tokens; `close(body)` is called for each body it closes, innermost first.
    template <class Open, class Close>
    void take(const LexToken& t, Open&& open, Close&& close) {
        switch (t.text.size() == 1 ? t.text[0] : '\0') {
            case '(':
            case '<':
                if (name_next_) waiting_.push_back({name_, name_line_});
                break;
            case ';':
                waiting_.clear();
                break;
            case '{':
                ++depth_;
                for (const Signature& s : waiting_) open_.push_back({open(s.name, s.line), s.line, depth_});
                waiting_.clear();
                break;
            case '}':
                if (depth_ == 0) break;
                for (; !open_.empty() && open_.back().depth == depth_; open_.pop_back())
                    close(open_.back().body);
                --depth_;
                break;
            default:
                break;
        }
        // The token after `fn` may name a signature that the next token opens.
        name_next_ = prev_fn_;
        if (prev_fn_) {
            name_ = t.text;
            name_line_ = prev_line_;
        }
        prev_fn_ = t.text == "fn";
        prev_line_ = t.line;
    }

    // Takes a token that is none of "(", "<", ";", "{", "}" and "fn", while the one before it is not
    // `fn`: what take does with it, in less time, for the many tokens that open, close and name nothing.
    void take_plain() {
        name_next_ = false;
        prev_fn_ = false;
    }
    // Whether the last token taken is `fn`, so that the next one names a signature.
    bool after_fn() const { return prev_fn_; }
    // Whether take_plain would do for the one-byte token `c`, one of "(", "<", ";", "{" and "}", while
    // the token before it is not `fn`: a "(" or "<" that follows no name, a ";" with no signature waiting.
    bool passes(char c) const {
        if (c == '(' || c == '<') return !name_next_;
        return c == ';' && waiting_.empty();
    }
    // Takes the brace `c` ("{" or "}", else nothing is done) while the token before it is not `fn`, when
    // it opens or closes no body: a "{" with no signature waiting, a "}" that closes no body. Whether it
    // did; if not, take must.
    bool take_brace(char c) {
        if (c == '{') {
            if (!waiting_.empty()) return false;
            ++depth_;
        } else if (c == '}') {
            if (depth_ > 0 && !open_.empty() && open_.back().depth == depth_) return false;
            if (depth_ > 0) --depth_;
        } else {
            return false;
        }
        take_plain();
        return true;
    }

    // The `fn` line of the outermost body still open.
    std::optional<unsigned> unclosed_line() const {
        if (open_.empty()) return std::nullopt;
        return open_.front().line;
    }

  private:
    struct Signature {
        Name name;
        unsigned line = 0;  // the `fn` token's
    };
    struct Open {
        Body body;
        unsigned line = 0;
        size_t depth = 0;  // the brace depth just inside it
    };
    Name name_;               // the token after the last `fn`
    unsigned name_line_ = 0;  // that `fn` token's line
    bool name_next_ = false;  // the token before this one came right after `fn`
    bool prev_fn_ = false;    // the token before this one is `fn`
    unsigned prev_line_ = 0;
    std::vector<Signature> waiting_;
    std::vector<Open> open_;  // innermost last
    size_t depth_ = 0;
};

// "line {n}: unclosed function body", for a body whose `fn` is on line n.
std::string unclosed_body_error(unsigned fn_line);

// The function bodies of a token list in order of their `fn` tokens; a function nested in another is
// recorded too, and its tokens stay in the outer body. A `fn` whose signature reaches ";" before "{" has
// no body. Error: "line {n}: unclosed function body" with the `fn` token's line.
Result<std::vector<FnBody>, std::string> function_bodies(std::span<const LexToken> tokens);

template <class Put, class Full, class Sparse>
size_t RustLexer::run(Put put, Full full, Sparse sparse) {
    using namespace rust_lexer_detail;
    if (starved_ || error_) return 0;
    if (inside_ != Inside::Code && !read_inside()) return error_ ? 0 : starve(p_, line_, 0, 0);
    const std::string_view text = text_;
    const size_t n = text.size();
    const char* const s = text.data();
    const bool last = last_;
    size_t p = p_;
    unsigned line = line_;
    size_t got = 0;
    // A count in memory, as it would be kept, would chain every token's step to the one before.
    constexpr size_t kStep = std::is_same_v<Full, Unbounded> ? 0 : 1;
    auto emit = [&put, &got](const LexToken& t) {
        put(got, t);
        got += kStep;
    };
    auto at = [s, n](size_t i) { return i < n ? static_cast<unsigned char>(s[i]) : 0u; };
    // The block the bit arithmetic below works on: where it starts (none yet: p - block is 64 or more
    // for every p), and its masks. Only a pass over the whole window (each, each_sparse) takes blocks:
    // a batch of a token or a few would pay for a block each, and next_batch so gives the tokens by
    // the byte rules alone, which the tests hold the blocks to.
    constexpr bool kBlocks = std::is_same_v<Full, Unbounded>;
    size_t block = ~size_t{0} - 64;
    uint64_t block_starts = 0, block_stops = 0, block_special = 0, block_lfs = 0;
    // With a sparse sink: the block's bytes that start the tokens it must see.
    constexpr bool kSparse = !std::is_same_v<Sparse, Dense>;
    static_assert(!kSparse || kBlocks);
    uint64_t block_chosen = 0;
    // Into a comment or string that begins at `p` (its opening bytes passed): false when the window
    // ends inside it or at an error; else p and line are just after it.
    auto enter = [this](Inside what, size_t from, unsigned at_line) {
        inside_ = what;
        first_line_ = at_line;
        p_ = from;
        line_ = at_line;
        return read_inside();
    };
    // The rules apply in a fixed order; each one can only fit on its own first bytes, so switching on
    // the byte keeps that order: "/" (comments, else a token), "r" "b" "c" (a raw string, else a word),
    // a double quote, a single quote (a character literal, else a token), white space, the rest. Words
    // and ASCII punctuation, most tokens, and white space are tried before the switch: a jump through
    // it costs more.
    // Where the window ends before a rule can tell, the batch ends: starve keeps what is left unread.
    while (!full(got)) {
        // With a block of 64 bytes at hand (and a byte after it, which the rules below may look at),
        // its words, digits and punctuation are told by bit arithmetic: a token's start is the
        // lowest bit left of the block's starts, a word's end the lowest bit of the bytes it cannot go
        // on over, its line the line feeds passed. Which token is which costs no branch, where a test
        // of each byte's class would be as good as a coin toss. What a special byte or a word that
        // the block cuts begins is left to the rules below, which take one construct; the block
        // serves on from where they end in it.
        if (kBlocks && (p - block < 64 || n - p > 64)) {
            if (p - block >= 64) {
                block = p;
                const ByteMasks m = byte_masks(s + block);
                // Each run of word bytes: the digits it starts with are tokens of their own (the
                // addition carries through them and clears them), a word goes on from its first letter
                // or "_". The block starts where a token may: its first byte goes on no word before it.
                const uint64_t lead_digits = m.digit & ~(m.digit + (m.digit & ~(m.word << 1)));
                const uint64_t in_word = m.word & ~lead_digits;
                const uint64_t word_starts = in_word & ~(in_word << 1);
                // A word that a double quote or "#" follows, at once or after an "r", may be the
                // prefix of a raw string (or a raw identifier): the rules below tell. So does a word
                // that reaches the block's end, which may go on past it (the bytes after the block
                // that would decide the rest of a prefix follow such a word).
                const uint64_t opens_after = (m.opens >> 1) | ((m.r >> 1) & (m.opens >> 2));
                block_special = m.special | (word_starts & opens_after);
                if ((in_word >> 63) != 0) block_special |= uint64_t{1} << (63 - __builtin_clzll(word_starts));
                block_stops = ~m.word | lead_digits;
                block_starts = word_starts | lead_digits | ~(m.word | m.space | m.special);
                block_lfs = m.lf;
                if constexpr (kSparse)
                    block_chosen = bytes_of(s + block, std::remove_pointer_t<Sparse>::kFirstBytes);
            }
            // What lies before p is taken; the tokens go up to the first special byte.
            const uint64_t ahead = ~uint64_t{0} << (p - block);
            const uint64_t special = block_special & ahead;
            const uint64_t until = special & -special;
            uint64_t starts = block_starts & ahead & (until - 1);
            uint64_t lfs = block_lfs & ahead;
            auto pass_lines = [&line](uint64_t feeds) {
                for (; feeds != 0; feeds &= feeds - 1) ++line;
            };
            // The token at bit i, to `put`.
            auto take_at = [&](unsigned i) {
                const uint64_t below = (uint64_t{1} << i) - 1;
                if ((lfs & below) != 0) {
                    pass_lines(lfs & below);
                    lfs &= ~below;
                }
                // One byte when the token's own byte stops it, else up to the next stop (which a
                // word that the block does not cut has).
                const uint64_t rest = block_stops >> i;
                const size_t len = static_cast<size_t>(__builtin_ctzll((rest >> 1) | (rest & 1))) + 1;
                emit(token(s, block + i, block + i + len, line));
            };
            if constexpr (kSparse) {
                if (sparse->quiet()) {
                    // Only the tokens the sink must see are visited, and the runs of others before
                    // them told; when a token ends its quiet, the rest of the block goes to it whole.
                    // The first byte of the last token of those at `bits`.
                    auto last_first_byte = [s, block](uint64_t bits) {
                        return s[block + 63 - static_cast<unsigned>(__builtin_clzll(bits))];
                    };
                    uint64_t plain = starts & ~block_chosen;
                    uint64_t chosen = starts & block_chosen;
                    starts = 0;
                    for (; chosen != 0; chosen &= chosen - 1) {
                        const unsigned i = static_cast<unsigned>(__builtin_ctzll(chosen));
                        if (const uint64_t before = plain & ((uint64_t{1} << i) - 1); before != 0) {
                            sparse->take_plain(last_first_byte(before));
                            plain ^= before;
                        }
                        take_at(i);
                        if (!sparse->quiet()) {
                            starts = (plain | chosen) & (~uint64_t{1} << i);
                            plain = 0;
                            break;
                        }
                    }
                    if (plain != 0) sparse->take_plain(last_first_byte(plain));
                }
            }
            for (; starts != 0; starts &= starts - 1) take_at(static_cast<unsigned>(__builtin_ctzll(starts)));
            pass_lines(lfs & (until - 1));
            if (until == 0) {
                p = block + 64;
                continue;
            }
            p = block + static_cast<unsigned>(__builtin_ctzll(until));
            // A line comment that ends in the block, the special byte met most, is passed here: its
            // line feed (which is not its own) is the block's to count.
            if (s[p] == '/' && s[p + 1] == '/') {
                if (const uint64_t feeds = lfs & ~(until | (until - 1)); feeds != 0) {
                    p = block + static_cast<unsigned>(__builtin_ctzll(feeds));
                    continue;
                }
            }
        }
        // The one space between two tokens, the most common white space by far, is passed without a
        // branch: whether it is there is as good as a coin toss. Other white space is skipped below.
        p += p < n && s[p] == ' ';
        if (p == n) break;
        const unsigned char c = static_cast<unsigned char>(s[p]);
        const ByteClass cls = kByteClass[c];
        if (cls == ByteClass::Word) {
            const size_t end = word_end(s, n, p);
            if (end == n && !last) return starve(p, line, n - p, got);
            emit(token(s, p, end, line));
            p = end;
            continue;
        }
        if (cls == ByteClass::Punct) {
            emit(token(s, p, p + 1, line));
            ++p;
            continue;
        }
        if (cls == ByteClass::Space) {
            // Only line feeds count. Indentation, after a line feed, goes four spaces at a time.
            do {
                if (s[p++] != '\n') continue;
                ++line;
                while (p + 4 <= n && std::memcmp(s + p, "    ", 4) == 0) p += 4;
            } while (p < n && kByteClass[static_cast<unsigned char>(s[p])] == ByteClass::Space);
            continue;
        }
        // The rest, in the order the rules apply (see above).
        switch (cls) {
            case ByteClass::Punct:
            case ByteClass::Space:
                continue;  // taken above
            case ByteClass::Slash: {
                if (p + 1 == n && !last) return starve(p, line, 0, got);
                const unsigned after = at(p + 1);
                if (after == '/') {
                    // Most line comments end in the window they begin in, which needs no state kept:
                    // on to the line feed, which is not the comment's.
                    const void* lf = std::memchr(s + p + 2, '\n', n - p - 2);
                    if (lf != nullptr) {
                        p = static_cast<size_t>(static_cast<const char*>(lf) - s);
                        continue;
                    }
                }
                if (after == '/' || after == '*') {
                    depth_ = 1;
                    if (!enter(after == '/' ? Inside::LineComment : Inside::BlockComment, p + 2, line)) {
                        if (!error_) return starve(p_, line_, 0, got);
                        return got;
                    }
                    p = p_;
                    line = line_;
                    continue;
                }
                emit(token(s, p, p + 1, line));
                ++p;
                continue;
            }
            case ByteClass::RawPrefix: {
                if (p + 1 == n && !last) return starve(p, line, 0, got);
                // Most words starting so are no raw string, which the byte after the first tells. A raw
                // string's hashes follow "r", "br" or "cr"; after them must come a double quote, else
                // `p` does not open one (and no shorter prefix is tried).
                const unsigned after = at(p + 1);
                if (after == '#' || after == '"' || after == 'r') {
                    const size_t hashes = c == 'r' ? p + 1 : after == 'r' ? p + 2 : n + 1;
                    if (hashes <= n) {
                        size_t q = hashes;
                        while (q < n && s[q] == '#') ++q;
                        if (q == n && !last) return starve(p, line, 0, got);
                        if (q < n && s[q] == '"') {
                            hashes_ = q - hashes;
                            if (!enter(Inside::RawString, q + 1, line)) {
                                if (!error_) return starve(p_, line_, 0, got);
                                return got;
                            }
                            p = p_;
                            line = line_;
                            continue;
                        }
                    }
                }
                if (c == 'r' && after == '#' && is_word_start(at(p + 2))) p += 2;  // a raw identifier
                const size_t end = word_end(s, n, p);
                if (end == n && !last) return starve(p, line, n - p, got);
                emit(token(s, p, end, line));
                p = end;
                continue;
            }
            case ByteClass::Word:
                continue;  // taken above
            case ByteClass::DoubleQuote: {
                // Most strings close in the window they open in, with no escape and no line feed: such
                // a one is passed here, needing no state kept. The rest are read on from the first
                // escape or line feed (or the window's end), on the line the string began on.
                size_t q = p + 1;
                while (q < n && !kStringStops[static_cast<unsigned char>(s[q])]) ++q;
                if (q < n && s[q] == '"') {
                    p = q + 1;
                    continue;
                }
                if (!enter(Inside::String, q, line)) {
                    if (!error_) return starve(p_, line_, 0, got);
                    return got;
                }
                p = p_;
                line = line_;
                continue;
            }
            case ByteClass::SingleQuote: {
                // Most single quotes start a lifetime or a one-byte character, which the two bytes
                // after it tell without a call: an ASCII byte other than a backslash, then a quote or
                // not.
                const unsigned inner = at(p + 1);
                if (p + 2 < n && inner < 0x80 && inner != '\\') {
                    if (s[p + 2] == '\'') {
                        line += inner == '\n';
                        p += 3;
                        continue;
                    }
                    emit(token(s, p, p + 1, line));
                    ++p;
                    continue;
                }
                const CharLiteral lit = char_literal(p);
                if (lit.verdict == CharLiteral::Undecided)
                    return starve(p, line, close_brace_ >= p + 4 ? close_brace_ - p : 0, got);
                if (lit.verdict == CharLiteral::Yes) {
                    line += static_cast<unsigned>(count_lfs(text, p, lit.end));
                    p = lit.end;
                    continue;
                }
                emit(token(s, p, p + 1, line));
                ++p;
                continue;
            }
            case ByteClass::Digit:
                emit(token(s, p, p + 1, line));
                ++p;
                continue;
            case ByteClass::Other: {
                if (p + utf8_needed(c) > n && !last) return starve(p, line, 0, got);
                int len = utf8_sequence_length(text, p);
                const size_t end = p + (len > 0 ? static_cast<size_t>(len) : 1);
                emit(token(s, p, end, line));
                p = end;
                continue;
            }
        }
    }
    p_ = p;
    line_ = line;
    return got;
}

inline size_t RustLexer::word_end(const char* s, size_t n, size_t p) const {
    using namespace rust_lexer_detail;
    auto in_word = [s](size_t i) {
        return kByteClass[static_cast<unsigned char>(s[i])] >= ByteClass::RawPrefix;
    };
    size_t end = p + 1;
    if (p == 0 && seen_ > end) end = seen_;  // the word left unread by the window before
    // Four bytes to a test of the window's end while it is that far: a word's bytes cost a table
    // look-up each and no more.
    for (; end + 4 <= n; end += 4) {
        if (!in_word(end)) return end;
        if (!in_word(end + 1)) return end + 1;
        if (!in_word(end + 2)) return end + 2;
        if (!in_word(end + 3)) return end + 3;
    }
    while (end < n && in_word(end)) ++end;
    return end;
}

}  // namespace quarn

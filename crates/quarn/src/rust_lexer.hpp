// A small lexer for the workspace's Rust sources: it drops comments, string, raw-string and character
// literals and white space, and yields words and single-character punctuation with their lines. It is
// not a full Rust lexer: "12" is two tokens, "::" two ":" tokens, a lifetime a "'" token and a word.
// The audits that reason about token sequences inside functions build on it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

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
    // Once next_batch gives 0 on a window that is not the last: how many bytes at the window's end the
    // next window must start with.
    size_t unread() const { return text_.size() - p_; }
    const std::optional<std::string>& error() const { return error_; }

  private:
    // Ends the batch: the window waits for more text from `from` on, `seen` bytes of which a word or a
    // "\u{" escape's search for its brace has looked at. Returns `got`.
    size_t starve(size_t from, unsigned line, size_t seen, size_t got);
    void fail(unsigned where, std::string_view what);
    // Where the word at `p` ends, or the window's end.
    size_t word_end(size_t p) const;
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

}  // namespace quarn

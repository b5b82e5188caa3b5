#include "quarn/src/brain_read.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {

// The daemon files that hold the policy, with what each must declare.
struct ControlGroup {
    std::string_view path;
    std::span<const std::string_view> feeds;
    std::span<const DeadlineControl> controls;
};

constexpr std::array<std::string_view, 9> kDispatchFeeds = {
    "serve_registry_feed", "serve_notif_feed",  "serve_seal_feed",     "serve_knock_feed", "serve_fork_feed",
    "serve_redeem_feed",   "serve_answer_feed", "serve_presence_feed", "serve_wan_feed"};
constexpr std::array<DeadlineControl, 1> kDispatchControls = {{{"peek_first_line", "brain"}}};
constexpr std::array<std::string_view, 1> kAttachFeeds = {"serve_attach"};
constexpr std::array<DeadlineControl, 3> kBrainControls = {
    {{"net_stream_send", "self"}, {"net_streams", "self"}, {"net_stream_retire_with", "self"}}};

const ControlGroup kGroups[] = {
    {"crates/vek-daemon/src/dispatch.rs", kDispatchFeeds, kDispatchControls},
    {"crates/vek-daemon/src/attach.rs", kAttachFeeds, {}},
    {"crates/vek-daemon/src/brain.rs", {}, kBrainControls},
};

// `let deadline: Option<Instant> = None; loop {`
constexpr std::array<std::string_view, 12> kFeedPattern = {
    "let", "deadline", ":", "Option", "<", "Instant", ">", "=", "None", ";", "loop", "{"};
// `read_event_until(deadline)`
constexpr std::array<std::string_view, 4> kReadPattern = {"read_event_until", "(", "deadline", ")"};

// `let deadline = {receiver}.call_deadline(); loop {`
std::array<std::string_view, 11> control_pattern(std::string_view receiver) {
    return {"let", "deadline", "=", receiver, ".", "call_deadline", "(", ")", ";", "loop", "{"};
}

bool is_stream_body(std::string_view name) {
    return (name.starts_with("serve_") && name.ends_with("_feed")) || name == "serve_attach";
}

// Paths and function names come from the work tree: their control characters are escaped, so that
// a forged file name cannot add a line (a false verdict) of its own to the report.
std::string report_line(std::string_view path, const Finding& f) {
    std::string s = escape_controls(path);
    s += ':';
    s += std::to_string(f.line);
    s += ": ";
    s += escape_controls(f.message);
    return s;
}

}  // namespace

bool contains_tokens(std::span<const LexToken> tokens, std::span<const std::string_view> sequence) {
    if (sequence.size() > tokens.size()) return false;
    for (size_t i = 0; i + sequence.size() <= tokens.size(); ++i) {
        size_t k = 0;
        while (k < sequence.size() && tokens[i + k].text == sequence[k]) ++k;
        if (k == sequence.size()) return true;
    }
    return false;
}

namespace {

// A function whose body must hold a deadline pattern and the read with that deadline.
struct Control {
    std::string_view name;
    std::span<const std::string_view> pattern;
};

// Whether a run of consecutive tokens has matched `pattern`, judged as the tokens stream by: bit k of
// the state is set while the last k + 1 tokens are the pattern's first k + 1 (the patterns are short).
class RunMatcher {
  public:
    explicit RunMatcher(std::span<const std::string_view> pattern) : pattern_(pattern) {}
    void take(std::string_view text) {
        uint32_t fits = 0;
        for (size_t k = 0; k < pattern_.size(); ++k)
            if (pattern_[k] == text) fits |= uint32_t{1} << k;
        state_ = ((state_ << 1) | 1) & fits;
        found_ = found_ || pattern_.empty() || (state_ >> (pattern_.size() - 1)) & 1;
    }
    bool found() const { return found_ || pattern_.empty(); }

  private:
    std::span<const std::string_view> pattern_;
    uint32_t state_ = 0;
    bool found_ = false;
};

// The per-file rules, judged while the tokens stream by so that neither a file's text nor its token
// list is held: the retired reader's uses, the call_deadline tokens of stream bodies (found as
// function_bodies finds them), and, for a file of the policy, its deadline controls. A token is looked
// at only while it is taken: what the rules keep of it they copy.
class FileRules {
  public:
    FileRules() = default;
    // Also judges the bodies named by `controls` as deadline_controls does.
    explicit FileRules(std::vector<Control> controls) : controls_(std::move(controls)) {
        for (const Control& c : controls_) judged_.push_back({c.name, 0, 0, false});
    }

    void take(const LexToken& t) {
        // Most tokens open, close and name nothing, and a rule looks at them only as the token before
        // the next: outside the bodies of the controls they take the short way.
        const Kind kind = kind_of(t.text);
        if (kind <= Kind::Bracket && quiet_ && (kind < Kind::Bracket || bodies_.passes(t.text[0]))) {
            bodies_.take_plain();
            prev_kind_ = kind;
            return;
        }
        take_rest(t.text, t.line, kind);
    }
    std::vector<Finding> retired() const { return retired_; }

    // What RustLexer::each_sparse asks of its sink: while quiet, a token whose first byte is none of
    // kFirstBytes takes the short way, and a run of them does what its last one does.
    bool quiet() const { return quiet_; }
    void take_plain(char last) {
        bodies_.take_plain();
        prev_kind_ = kByFirstByte[static_cast<unsigned char>(last)];
    }

    // The stream bodies' findings in order of their `fn` tokens, each body's in token order; or the
    // error of the first `fn` whose body never closed.
    Findings lifetime() const {
        if (auto line = bodies_.unclosed_line()) return Err{unclosed_body_error(*line)};
        std::vector<Finding> all;
        for (const std::vector<Finding>& found : streams_) all.insert(all.end(), found.begin(), found.end());
        return all;
    }

    // What deadline_controls finds for the controls given; or the error of the first `fn` whose body
    // never closed.
    Findings controls() const {
        if (auto line = bodies_.unclosed_line()) return Err{unclosed_body_error(*line)};
        std::vector<Finding> findings;
        for (const Judged& j : judged_) {
            const std::string name(j.name);
            if (j.count != 1)
                findings.push_back(
                    {1, "expected exactly one " + name + ", found " + std::to_string(j.count)});
            else if (!j.holds)
                findings.push_back({j.line, name + ": explicit stream/reply deadline control missing"});
        }
        return findings;
    }

  private:
    // The token texts the rules look at; every other token is Other. Bracket stands for the punctuation
    // that may open, close or end a signature or body: "(", "<", ";", "{" and "}". The words come last,
    // which is how kind_of tells them.
    enum class Kind : unsigned char { Other, Dot, Colon, Bracket, Fn, ReadEvent, CallDeadline };
    static constexpr std::array<std::string_view, 3> kWords = {"fn", "read_event", "call_deadline"};

    // What take does with a token that opens, closes or names a body, or that a control's body holds.
    // Kept out of line: inlined, its frame (six saved registers and a large stack) would be paid by
    // every plain token too, and take itself would be too large to inline into the lexer's loop. The
    // token comes in registers: a reference would have the loop store every token for the few taken.
    [[gnu::noinline]] void take_rest(std::string_view text, unsigned at_line, Kind kind) {
        // A brace that opens or closes no body only counts.
        if (kind == Kind::Bracket && quiet_ && bodies_.take_brace(text[0])) {
            prev_kind_ = kind;
            return;
        }
        const LexToken t{text, at_line};
        opened_now_ = 0;
        bodies_.take(
            t, [this](std::string_view name, unsigned line) { return open_body(name, line); },
            [this](const OpenBody& body) { close_body(body); });
        // A body's tokens lie strictly between its braces: the "{" that opens one is not its own.
        for (size_t i = 0; i + opened_now_ < watched_.size(); ++i) {
            watched_[i].pattern.take(t.text);
            watched_[i].read.take(t.text);
        }
        act(kind, t);
        prev_kind_ = kind;
        quiet_ = !bodies_.after_fn() && watched_.empty();
    }

    // What a token of its kind does, given the token before it.
    void act(Kind kind, const LexToken& t) {
        switch (kind) {
            case Kind::ReadEvent:
                if (prev_kind_ == Kind::Dot || prev_kind_ == Kind::Colon || prev_kind_ == Kind::Fn)
                    retired_.push_back({t.line, "retired read_event symbol"});
                break;
            case Kind::CallDeadline:
                for (const Lead& lead : leads_)
                    streams_[lead.stream].push_back(
                        {t.line, lead.name + ": stream lifetime must not use call_deadline"});
                break;
            case Kind::Other:
            case Kind::Bracket:
            case Kind::Fn:
            case Kind::Dot:
            case Kind::Colon:
                break;
        }
    }
    // The kind a token's first byte makes it, when the token is what the kind names: a punctuation
    // token is its first byte alone, and a word's first byte is a letter or "_", no punctuation.
    static constexpr std::array<Kind, 256> kByFirstByte = [] {
        std::array<Kind, 256> t{};
        t['.'] = Kind::Dot;
        t[':'] = Kind::Colon;
        for (unsigned char c : {'(', '<', ';', '{', '}'}) t[c] = Kind::Bracket;
        t['f'] = Kind::Fn;
        t['r'] = Kind::ReadEvent;
        t['c'] = Kind::CallDeadline;
        return t;
    }();

  public:
    // The first bytes of the tokens that the short way does not take whatever the state: a bracket or
    // a word of kWords. The kind of any other is its first byte's, the same in a run's last token.
    static constexpr auto kFirstBytes = [] {
        std::array<char, std::count_if(kByFirstByte.begin(), kByFirstByte.end(),
                                       [](Kind k) { return k >= Kind::Bracket; })>
            bytes{};
        size_t n = 0;
        for (unsigned c = 0; c < 256; ++c)
            if (kByFirstByte[c] >= Kind::Bracket) bytes[n++] = static_cast<char>(c);
        return bytes;
    }();

  private:
    static Kind kind_of(std::string_view text) {
        const Kind kind = kByFirstByte[static_cast<unsigned char>(text[0])];
        if (kind < Kind::Fn) return kind;
        return text == kWords[static_cast<size_t>(kind) - static_cast<size_t>(Kind::Fn)] ? kind : Kind::Other;
    }

    struct OpenBody {
        std::string name;  // a stream body's, else empty
        bool stream = false;
        bool watched = false;  // the first body of a control's name: its tokens are matched
    };
    // The outermost open stream body of a name. Every other open body of that name lies inside it, so
    // a token they hold would only repeat its finding there, line and text alike: one finding per token
    // and name keeps the report as long as the file allows, however many bodies of one name share it.
    struct Lead {
        std::string name;
        size_t stream = 0;  // its place in streams_
    };
    // A control's bodies: how many, and whether the first holds its pattern and the read.
    struct Judged {
        std::string_view name;
        size_t count = 0;
        unsigned line = 0;  // the first's `fn` line
        bool holds = false;
    };
    // The first body of a control's name, open: its place in judged_ and the matchers of its tokens.
    struct Watched {
        size_t judged = 0;
        RunMatcher pattern;
        RunMatcher read;
    };

    OpenBody open_body(std::string_view name, unsigned line) {
        OpenBody body;
        body.stream = is_stream_body(name);
        if (body.stream) {
            body.name = name;
            if (open_streams_[body.name]++ == 0) {
                leads_.push_back({body.name, streams_.size()});
                streams_.emplace_back();
            }
        }
        for (size_t j = 0; j < judged_.size(); ++j) {
            if (judged_[j].name != name || judged_[j].count++ > 0) continue;
            judged_[j].line = line;
            watched_.push_back({j, RunMatcher(controls_[j].pattern), RunMatcher(kReadPattern)});
            body.watched = true;
            ++opened_now_;
        }
        return body;
    }

    void close_body(const OpenBody& body) {
        if (body.watched) {
            // Bodies close innermost first, so the last watched is this one.
            const Watched& w = watched_.back();
            judged_[w.judged].holds = w.pattern.found() && w.read.found();
            watched_.pop_back();
        }
        if (!body.stream) return;
        // The outermost of its name closes last: with it, the name's lead ends.
        auto open = open_streams_.find(body.name);
        if (--open->second > 0) return;
        open_streams_.erase(open);
        leads_.pop_back();
    }

    BodyFinder<OpenBody, std::string> bodies_;
    Kind prev_kind_ = Kind::Other;
    std::vector<Lead> leads_;                     // innermost last
    std::map<std::string, size_t> open_streams_;  // open stream bodies by name
    std::vector<Finding> retired_;
    std::vector<std::vector<Finding>> streams_;
    std::vector<Control> controls_;
    std::vector<Judged> judged_;    // one per control, in order
    std::vector<Watched> watched_;  // innermost last
    size_t opened_now_ = 0;         // of watched_'s last, those the token being taken opened
    // The token before the next names no signature and no control's body is open: what only the long
    // way changes, kept in one flag for the short way to test.
    bool quiet_ = true;
};

// The controls of a group: its feeds with the feed pattern, then its controls with their receivers'.
// The receivers' patterns are kept in `patterns`, which must outlive the result.
std::vector<Control> group_controls(std::span<const std::string_view> feeds,
                                    std::span<const DeadlineControl> controls,
                                    std::vector<std::array<std::string_view, 11>>& patterns) {
    std::vector<Control> all;
    for (std::string_view feed : feeds) all.push_back({feed, kFeedPattern});
    patterns.reserve(controls.size());
    for (const DeadlineControl& control : controls) {
        patterns.push_back(control_pattern(control.receiver));
        all.push_back({control.function, patterns.back()});
    }
    return all;
}

// Takes every token of a text that comes in windows through `rules`.
class TokenPass {
  public:
    explicit TokenPass(FileRules& rules) : rules_(rules) {}
    // The next window (RustLexer::feed); then unread() bytes at its end must start the next one.
    void feed(std::string_view window, Window end) {
        lexer_.feed(window, end);
        lexer_.each_sparse(rules_);
    }
    size_t unread() const { return lexer_.unread(); }
    const std::optional<std::string>& error() const { return lexer_.error(); }

  private:
    FileRules& rules_;
    RustLexer lexer_;
};

// One lexer pass over a whole text through the rules.
Result<Unit, std::string> judge_text(std::string_view text, FileRules& rules) {
    TokenPass pass(rules);
    pass.feed(text, Window::Last);
    if (pass.error()) return Err{*pass.error()};
    return Unit{};
}

// Why reading a source failed: the file's own error, then text that is not UTF-8, then the lexer's.
struct SourceError {
    std::optional<IoErr> io;  // the file's, or invalid UTF-8
    std::string lexer;
};

// One lexer pass over the source at `path` through the rules, read into `buf` a window at a time (see
// brain_read_audit for `chunk`). `buf` grows only while a window's unread bytes fill half of it.
Result<Unit, SourceError> judge_source(const std::string& path, FileRules& rules, std::vector<char>& buf,
                                       size_t chunk) {
    auto reader = DataFileReader::open(path);
    if (!reader) return Err{SourceError{reader.error(), {}}};
    TokenPass pass(rules);
    Utf8Stream utf8;
    size_t kept = 0;
    for (;;) {
        // At least as many new bytes as are kept: a long token is read again only as often as its
        // length doubles.
        while (buf.size() < 2 * kept || buf.size() < chunk) buf.resize(std::max<size_t>(2 * buf.size(), 1));
        const size_t want = std::min(buf.size() - kept, std::max(chunk, kept));
        auto got = reader->read(std::span<char>(buf.data() + kept, want));
        if (!got) return Err{SourceError{got.error(), {}}};
        const bool last = *got < want;
        // Text that is not UTF-8 is not lexed further, yet read to its end: an error of the file itself
        // is reported before it.
        if (!utf8.broken()) {
            utf8.take(std::string_view(buf.data() + kept, *got));
            const std::string_view window(buf.data(), kept + *got);
            pass.feed(window, last ? Window::Last : Window::More);
            kept = last ? 0 : pass.unread();
            std::memmove(buf.data(), window.data() + window.size() - kept, kept);
        }
        if (last) break;
    }
    if (!utf8.valid()) return Err{SourceError{IoErr::utf8(), {}}};
    if (pass.error()) return Err{SourceError{{}, *pass.error()}};
    return Unit{};
}

}  // namespace

Findings retired_reader_uses(std::string_view text) {
    FileRules rules;
    if (auto judged = judge_text(text, rules); !judged) return Err{judged.error()};
    return rules.retired();
}

Findings stream_lifetime_violations(std::string_view text) {
    FileRules rules;
    if (auto judged = judge_text(text, rules); !judged) return Err{judged.error()};
    return rules.lifetime();
}

Findings deadline_controls(std::span<const LexToken> tokens, std::span<const std::string_view> feeds,
                           std::span<const DeadlineControl> controls) {
    auto bodies = function_bodies(tokens);
    if (!bodies) return Err{bodies.error()};
    std::vector<Finding> findings;
    auto judge = [&](std::string_view name, std::span<const std::string_view> pattern) {
        const FnBody* only = nullptr;
        size_t count = 0;
        for (const FnBody& body : *bodies) {
            if (body.name != name) continue;
            ++count;
            only = &body;
        }
        if (count != 1) {
            findings.push_back(
                {1, "expected exactly one " + std::string(name) + ", found " + std::to_string(count)});
            return;
        }
        if (!contains_tokens(only->tokens, pattern) || !contains_tokens(only->tokens, kReadPattern))
            findings.push_back(
                {only->line, std::string(name) + ": explicit stream/reply deadline control missing"});
    };
    for (std::string_view feed : feeds) judge(feed, kFeedPattern);
    for (const DeadlineControl& control : controls)
        judge(control.function, control_pattern(control.receiver));
    return findings;
}

Findings deadline_controls(std::string_view text, std::span<const std::string_view> feeds,
                           std::span<const DeadlineControl> controls) {
    std::vector<std::array<std::string_view, 11>> patterns;
    FileRules rules(group_controls(feeds, controls, patterns));
    if (auto judged = judge_text(text, rules); !judged) return Err{judged.error()};
    return rules.controls();
}

Result<std::string, std::string> brain_read_audit(const std::string& root, size_t chunk) {
    const std::string crates = join(root, "crates");
    std::vector<std::string> files;
    if (auto collected = collect_rust_files(crates, files); !collected)
        return Err{escape_controls(collected.error())};
    // The paths come sorted component by component, each by bytes ("crates/a/x.rs" before
    // "crates/a-b/x.rs"): the walk lists every folder in byte order and goes into a folder where its
    // name sorts. Sorting them again would compare their long shared beginnings over and over.
    if (files.empty()) return Err{std::string("BRAIN_READ_AUDIT: no Rust sources")};

    // A group's file met in the walk is judged for its group's rule in the same pass, so that it is read
    // and lexed once; its findings are reported after the walk's, in the groups' order.
    std::array<std::vector<std::array<std::string_view, 11>>, std::size(kGroups)> patterns;
    std::array<std::optional<Findings>, std::size(kGroups)> group_findings;
    auto group_of = [](std::string_view relative) {
        return static_cast<size_t>(std::find_if(std::begin(kGroups), std::end(kGroups),
                                                [&](const ControlGroup& g) { return g.path == relative; }) -
                                   std::begin(kGroups));
    };
    auto rules_of = [&](size_t g) {
        if (g == std::size(kGroups)) return FileRules();
        return FileRules(group_controls(kGroups[g].feeds, kGroups[g].controls, patterns[g]));
    };
    // Every source is read through this one buffer.
    std::vector<char> buf;

    std::vector<std::string> report;
    auto record = [&](std::string_view path, const std::vector<Finding>& findings) {
        for (const Finding& f : findings) report.push_back(report_line(path, f));
    };
    for (const std::string& file : files) {
        // Every collected path starts with the crates folder as joined above.
        std::string relative = "crates" + file.substr(crates.size());
        const size_t g = group_of(relative);
        FileRules rules = rules_of(g);
        if (auto judged = judge_source(file, rules, buf, chunk); !judged) {
            if (judged.error().io) return Err{escape_controls(file) + ": " + judged.error().io->display()};
            return Err{judged.error().lexer};
        }
        auto lifetime = rules.lifetime();
        if (!lifetime) return Err{lifetime.error()};
        record(relative, rules.retired());
        record(relative, *lifetime);
        if (g < std::size(kGroups)) group_findings[g] = rules.controls();
    }
    for (size_t g = 0; g < std::size(kGroups); ++g) {
        const ControlGroup& group = kGroups[g];
        if (!group_findings[g]) {
            FileRules rules = rules_of(g);
            if (auto judged = judge_source(join(root, group.path), rules, buf, chunk); !judged) {
                if (judged.error().io)
                    return Err{std::string(group.path) + ": " + judged.error().io->display()};
                return Err{judged.error().lexer};
            }
            group_findings[g] = rules.controls();
        }
        if (!*group_findings[g]) return Err{group_findings[g]->error()};
        record(group.path, **group_findings[g]);
    }

    if (report.empty()) {
        return "BRAIN_READ_AUDIT_OK: " + std::to_string(files.size()) +
               " crate Rust files; nine feeds + attach explicit None; four reply controls; zero retired reader symbols";
    }
    std::string failure = "BRAIN_READ_AUDIT_FAIL:";
    for (const std::string& line : report) failure += "\n" + line;
    return Err{failure};
}

void brain_read_check_at(Ctx& ctx, const std::string& root) {
    auto verdict = brain_read_audit(root);
    if (verdict) {
        write_line(ctx.err, *verdict);
        return;
    }
    // Two ASCII hyphens: scripts match this header as it has always been written.
    write_line(ctx.err, "quarn check: FAILED -- Brain read policy\n" + verdict.error());
    exit_with(ExitCode::Failure);
}

void brain_read_check(Ctx& ctx) {
    brain_read_check_at(ctx, ctx.repo_root());
}

}  // namespace quarn

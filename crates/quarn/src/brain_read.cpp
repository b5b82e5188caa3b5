#include "quarn/src/brain_read.hpp"

#include <algorithm>
#include <array>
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

// The per-file rules, judged while the tokens stream by so that a file's token list is never held:
// the retired reader's uses, and the call_deadline tokens of stream bodies (found as function_bodies
// finds them). The rules borrow token texts: the source text must outlive them.
class FileRules {
  public:
    void take(const LexToken& t) {
        bodies_.take(
            t, [this](std::string_view name, unsigned) { return open_body(name); },
            [this](const OpenBody& body) { close_body(body); });
        const Kind kind = kind_of(t.text);
        if (kind != Kind::Other) act(kind, t);
        prev_kind_ = kind;
    }

    std::vector<Finding> retired() const { return retired_; }

    // The stream bodies' findings in order of their `fn` tokens, each body's in token order; or the
    // error of the first `fn` whose body never closed.
    Findings lifetime() const {
        if (auto line = bodies_.unclosed_line()) return Err{unclosed_body_error(*line)};
        std::vector<Finding> all;
        for (const std::vector<Finding>& found : streams_) all.insert(all.end(), found.begin(), found.end());
        return all;
    }

  private:
    // The token texts the rules look at besides the bodies' own; every other token is Other. The words
    // come last, which is how kind_of tells them.
    enum class Kind : unsigned char { Other, Dot, Colon, Fn, ReadEvent, CallDeadline };
    static constexpr std::array<std::string_view, 3> kWords = {"fn", "read_event", "call_deadline"};

    // What a token of a kind other than Other does, given the token before it.
    void act(Kind kind, const LexToken& t) {
        switch (kind) {
            case Kind::ReadEvent:
                if (prev_kind_ == Kind::Dot || prev_kind_ == Kind::Colon || prev_kind_ == Kind::Fn)
                    retired_.push_back({t.line, "retired read_event symbol"});
                break;
            case Kind::CallDeadline:
                for (const Lead& lead : leads_)
                    streams_[lead.stream].push_back(
                        {t.line, std::string(lead.name) + ": stream lifetime must not use call_deadline"});
                break;
            case Kind::Other:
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
        t['f'] = Kind::Fn;
        t['r'] = Kind::ReadEvent;
        t['c'] = Kind::CallDeadline;
        return t;
    }();
    static Kind kind_of(std::string_view text) {
        const Kind kind = kByFirstByte[static_cast<unsigned char>(text[0])];
        if (kind < Kind::Fn) return kind;
        return text == kWords[static_cast<size_t>(kind) - static_cast<size_t>(Kind::Fn)] ? kind : Kind::Other;
    }

    struct OpenBody {
        std::string_view name;
        bool stream = false;
    };
    // The outermost open stream body of a name. Every other open body of that name lies inside it, so
    // a token they hold would only repeat its finding there, line and text alike: one finding per token
    // and name keeps the report as long as the file allows, however many bodies of one name share it.
    struct Lead {
        std::string_view name;
        size_t stream = 0;  // its place in streams_
    };

    OpenBody open_body(std::string_view name) {
        const bool stream = is_stream_body(name);
        if (stream && open_streams_[name]++ == 0) {
            leads_.push_back({name, streams_.size()});
            streams_.emplace_back();
        }
        return {name, stream};
    }

    void close_body(const OpenBody& body) {
        if (!body.stream) return;
        // The outermost of its name closes last: with it, the name's lead ends.
        auto open = open_streams_.find(body.name);
        if (--open->second > 0) return;
        open_streams_.erase(open);
        leads_.pop_back();
    }

    BodyFinder<OpenBody> bodies_;
    Kind prev_kind_ = Kind::Other;
    std::vector<Lead> leads_;                          // innermost last
    std::map<std::string_view, size_t> open_streams_;  // open stream bodies by name
    std::vector<Finding> retired_;
    std::vector<std::vector<Finding>> streams_;
};

// One lexer pass over `text` through the file rules; each token is also appended to `keep` when one
// is given. The rules and the kept tokens borrow from `text`.
Result<FileRules, std::string> judge_file(std::string_view text, std::vector<LexToken>* keep = nullptr) {
    RustLexer lexer(text);
    FileRules rules;
    std::array<LexToken, 256> batch;
    while (size_t got = lexer.next_batch(batch)) {
        const std::span<const LexToken> tokens(batch.data(), got);
        for (const LexToken& t : tokens) rules.take(t);
        if (keep) keep->insert(keep->end(), tokens.begin(), tokens.end());
    }
    if (lexer.error()) return Err{*lexer.error()};
    return rules;
}

}  // namespace

Findings retired_reader_uses(std::string_view text) {
    auto rules = judge_file(text);
    if (!rules) return Err{rules.error()};
    return rules->retired();
}

Findings stream_lifetime_violations(std::string_view text) {
    auto rules = judge_file(text);
    if (!rules) return Err{rules.error()};
    return rules->lifetime();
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
    auto tokens = lex_rust(text);
    if (!tokens) return Err{tokens.error()};
    return deadline_controls(*tokens, feeds, controls);
}

Result<std::string, std::string> brain_read_audit(const std::string& root) {
    const std::string crates = join(root, "crates");
    std::vector<std::string> files;
    if (auto collected = collect_rust_files(crates, files); !collected)
        return Err{escape_controls(collected.error())};
    // The paths come sorted component by component, each by bytes ("crates/a/x.rs" before
    // "crates/a-b/x.rs"): the walk lists every folder in byte order and goes into a folder where its
    // name sorts. Sorting them again would compare their long shared beginnings over and over.
    if (files.empty()) return Err{std::string("BRAIN_READ_AUDIT: no Rust sources")};

    // A group's file met in the walk keeps its text and tokens for the group's rule, so that it is read
    // and lexed once. The texts stay put in this array while the tokens borrow from them.
    std::array<std::optional<std::string>, std::size(kGroups)> group_texts;
    std::array<std::vector<LexToken>, std::size(kGroups)> group_tokens;
    auto group_of = [](std::string_view relative) {
        return std::find_if(std::begin(kGroups), std::end(kGroups),
                            [&](const ControlGroup& g) { return g.path == relative; }) -
               std::begin(kGroups);
    };

    std::vector<std::string> report;
    auto record = [&](std::string_view path, const std::vector<Finding>& findings) {
        for (const Finding& f : findings) report.push_back(report_line(path, f));
    };
    for (const std::string& file : files) {
        auto text = read_regular_text(file);
        if (!text) return Err{escape_controls(file) + ": " + text.error().display()};
        // Every collected path starts with the crates folder as joined above.
        std::string relative = "crates" + file.substr(crates.size());
        const auto g = static_cast<size_t>(group_of(relative));
        std::string_view kept;
        std::vector<LexToken>* keep = nullptr;
        if (g < group_texts.size()) {
            kept = group_texts[g].emplace(std::move(*text));
            keep = &group_tokens[g];
        }
        auto rules = judge_file(keep ? kept : std::string_view(*text), keep);
        if (!rules) return Err{rules.error()};
        auto lifetime = rules->lifetime();
        if (!lifetime) return Err{lifetime.error()};
        record(relative, rules->retired());
        record(relative, *lifetime);
    }
    for (size_t g = 0; g < std::size(kGroups); ++g) {
        const ControlGroup& group = kGroups[g];
        if (!group_texts[g]) {
            auto text = read_regular_text(join(root, group.path));
            if (!text) return Err{std::string(group.path) + ": " + text.error().display()};
            group_texts[g].emplace(std::move(*text));
            auto lexed = lex_rust(*group_texts[g]);
            if (!lexed) return Err{lexed.error()};
            group_tokens[g] = std::move(*lexed);
        }
        auto findings = deadline_controls(group_tokens[g], group.feeds, group.controls);
        if (!findings) return Err{findings.error()};
        record(group.path, *findings);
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

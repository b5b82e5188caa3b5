#include "quarn/src/brain_read.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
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

Findings retired_reader_uses(std::string_view text) {
    auto tokens = lex_rust(text);
    if (!tokens) return Err{tokens.error()};
    std::vector<Finding> findings;
    for (size_t i = 1; i < tokens->size(); ++i) {
        const LexToken& next = (*tokens)[i];
        std::string_view prev = (*tokens)[i - 1].text;
        if (next.text == "read_event" && (prev == "." || prev == ":" || prev == "fn"))
            findings.push_back({next.line, "retired read_event symbol"});
    }
    return findings;
}

Findings stream_lifetime_violations(std::string_view text) {
    auto tokens = lex_rust(text);
    if (!tokens) return Err{tokens.error()};
    auto bodies = function_bodies(*tokens);
    if (!bodies) return Err{bodies.error()};
    std::vector<Finding> findings;
    for (const FnBody& body : *bodies) {
        if (!is_stream_body(body.name)) continue;
        for (const LexToken& t : body.tokens)
            if (t.text == "call_deadline")
                findings.push_back(
                    {t.line, std::string(body.name) + ": stream lifetime must not use call_deadline"});
    }
    return findings;
}

Findings deadline_controls(std::string_view text, std::span<const std::string_view> feeds,
                           std::span<const DeadlineControl> controls) {
    auto tokens = lex_rust(text);
    if (!tokens) return Err{tokens.error()};
    auto bodies = function_bodies(*tokens);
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

Result<std::string, std::string> brain_read_audit(const std::string& root) {
    const std::string crates = join(root, "crates");
    std::vector<std::string> files;
    if (auto collected = collect_rust_files(crates, files); !collected)
        return Err{escape_controls(collected.error())};
    // Component by component, each by bytes: "crates/a/x.rs" before "crates/a-b/x.rs".
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return std::filesystem::path(a) < std::filesystem::path(b);
    });
    if (files.empty()) return Err{std::string("BRAIN_READ_AUDIT: no Rust sources")};

    std::vector<std::string> report;
    auto record = [&](std::string_view path, const std::vector<Finding>& findings) {
        for (const Finding& f : findings) report.push_back(report_line(path, f));
    };
    for (const std::string& file : files) {
        auto text = read_regular_text(file);
        if (!text) return Err{escape_controls(file) + ": " + text.error().display()};
        auto retired = retired_reader_uses(*text);
        if (!retired) return Err{retired.error()};
        auto lifetime = stream_lifetime_violations(*text);
        if (!lifetime) return Err{lifetime.error()};
        // Every collected path starts with the crates folder as joined above.
        std::string relative = "crates" + file.substr(crates.size());
        record(relative, *retired);
        record(relative, *lifetime);
    }
    for (const ControlGroup& group : kGroups) {
        auto text = read_regular_text(join(root, group.path));
        if (!text) return Err{std::string(group.path) + ": " + text.error().display()};
        auto findings = deadline_controls(*text, group.feeds, group.controls);
        if (!findings) return Err{findings.error()};
        record(group.path, *findings);
    }

    if (report.empty()) {
        return "BRAIN_READ_AUDIT_OK: " + std::to_string(files.size()) +
               " crate Rust files; nine feeds + attach explicit None; four reply controls; zero retired "
               "reader symbols";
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

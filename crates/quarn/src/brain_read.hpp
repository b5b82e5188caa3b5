// The brain-read audit: the daemon's brain side must read broker events with an explicit deadline.
// Every stream feed and the attach stream declare an absent deadline and read with it, every
// request/reply control takes its deadline from its receiver's call deadline, and the retired reader
// is used nowhere. The policy lives in the code as fixed token patterns, checked here over the
// workspace's Rust sources.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/rust_lexer.hpp"

namespace quarn {

struct Finding {
    unsigned line = 0;
    std::string message;
    bool operator==(const Finding&) const = default;
};

// A function that must take its deadline from `receiver`'s call deadline.
struct DeadlineControl {
    std::string_view function;
    std::string_view receiver;
};

// Findings, or the lexer's (or body finder's) error text.
using Findings = Result<std::vector<Finding>, std::string>;

// Whether some run of consecutive tokens has exactly the texts of `sequence`, in order.
bool contains_tokens(std::span<const LexToken> tokens, std::span<const std::string_view> sequence);

// "retired read_event symbol" for each `read_event` token right after ".", ":" or "fn".
Findings retired_reader_uses(std::string_view text);

// "{name}: stream lifetime must not use call_deadline" for each `call_deadline` token in a feed
// (serve_…_feed) or serve_attach body, nested functions and closures included. A token inside several
// bodies of one name is reported once, with the outermost.
Findings stream_lifetime_violations(std::string_view text);

// For each feed name, then each control: "expected exactly one {name}, found {count}" (line 1) unless
// exactly one body has the name; else "{name}: explicit stream/reply deadline control missing" (at its
// `fn` line) unless the body holds its deadline pattern and the read with that deadline.
Findings deadline_controls(std::string_view text, std::span<const std::string_view> feeds,
                           std::span<const DeadlineControl> controls);
// The same over the text's tokens, already lexed.
Findings deadline_controls(std::span<const LexToken> tokens, std::span<const std::string_view> feeds,
                           std::span<const DeadlineControl> controls);

// How many bytes of a source the audit reads at a time, into one buffer for all of them.
inline constexpr size_t kBrainReadChunk = size_t{1} << 20;

// The audit of the work tree at `root`: the success line, or the failure text (the findings report, or
// the first error met, which ends the audit). Each source is read `chunk` bytes at a time through one
// buffer, so that what the audit holds does not grow with the files; the verdict is the same for any
// chunk size (a small one only in tests).
Result<std::string, std::string> brain_read_audit(const std::string& root, size_t chunk = kBrainReadChunk);

// The check over `root`: the success line on ctx.err and return; else the failure report on ctx.err and
// exit code 1.
void brain_read_check_at(Ctx& ctx, const std::string& root);

}  // namespace quarn

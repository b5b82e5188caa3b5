// The OS-independent part of the process runner: the checks before a start, the flush of our own
// streams, the texts. Each system makes the child's environment and starts and waits for the child
// itself (platform/<system>/base/process.cpp).
#include "base/process.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "base/stop.hpp"
#include "base/text.hpp"

namespace quarn {

std::optional<int> Outcome::exit_code() const {
    if (!started() || !waited() || !exited) return std::nullopt;
    return code;
}

IoErr Outcome::start_error() const {
    if (start_refusal) return IoErr::make(error_kind(start_errno), *start_refusal);
    return IoErr::os(start_errno);
}

Outcome status(Command cmd, const Env& env) {
    cmd.in = cmd.out = cmd.err = Stdio::Inherit;
    return run(cmd, env);
}

Outcome output(Command cmd, const Env& env) {
    cmd.in = Stdio::Null;
    cmd.out = cmd.err = Stdio::Capture;
    return run(cmd, env);
}

namespace {

// Whether the program, its folder or an entry of `env` holds a NUL.
bool start_holds_nul(const Command& cmd, const Env& env) {
    if (has_nul(cmd.program) || (cmd.cwd && has_nul(*cmd.cwd))) return true;
    for (const auto& [k, v] : env.vars) {
        if (has_nul(k) || has_nul(v)) return true;
    }
    return false;
}

}  // namespace

Outcome run(const Command& cmd, const Env& base_env) {
    Env env = child_env(cmd, base_env);
    if (start_holds_nul(cmd, env)) {
        Outcome o;
        o.start_errno = os_code_of(IoKind::InvalidInput);
        return o;
    }
    return start_and_wait(cmd, env);
}

bool args_hold_nul(const Command& cmd) {
    return std::any_of(cmd.args.begin(), cmd.args.end(), [](const std::string& a) { return has_nul(a); });
}

void flush_before_child() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

std::string command_debug(const Command& cmd) {
    std::string t = debug_quote(cmd.program);
    for (const auto& a : cmd.args) {
        t += ' ';
        t += debug_quote(a);
    }
    return t;
}

std::string capture_overflow_text(std::string_view what, size_t limit) {
    return std::string(what) + " output exceeds " + std::to_string(limit >> 20) + " MiB";
}

void stop_on_capture_overflow(const Outcome& o, std::string_view what, std::source_location loc) {
    if (o.capture_overflow) stop(capture_overflow_text(what, *o.capture_overflow), loc);
}

}  // namespace quarn

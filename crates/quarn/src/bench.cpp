// bench-wrap and the ledger writer. bench-wrap stands in front of every CI step, so nothing is done
// before the child starts that the row does not need then: the host name, the clock reading and
// the ledger folder and file all wait until the step has ended.
#include "quarn/src/bench.hpp"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "base/git.hpp"
#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "platform/clock.hpp"
#include "platform/hostname.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/run.hpp"

namespace quarn {

std::string default_bench_key(const Env& env) {
    if (auto out = git(env, GitCall({"rev-parse", "--short", "HEAD"}))) {
        std::string text = lossy_utf8(*out);
        std::string_view key = trim(text);
        if (!key.empty()) return std::string(key);
    }
    return "no-key";
}

std::string host_name(const Env& env, const std::optional<std::string>& system_name) {
    for (std::string_view name : {"COMPUTERNAME", "HOSTNAME"}) {
        EnvLookup v = env.lookup(name);
        if (v.ok()) return v.value;
    }
    // Shells set HOSTNAME without exporting it, so on Linux the system's own name is what stands
    // in for the COMPUTERNAME that Windows always sets.
    if (system_name && is_utf8(*system_name)) return *system_name;
    return "unknown-host";
}

std::string host_name(const Env& env) {
    return host_name(env, platform::system_host_name());
}

std::string sanitize_host(std::string_view host) {
    std::string out;
    out.reserve(host.size());
    for (size_t i = 0; i < host.size();) {
        char c = host[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
            ++i;
            continue;
        }
        // One dash per character, not per byte; an ill-formed piece counts as one character.
        int n = utf8_sequence_length(host, i);
        i += static_cast<size_t>(n < 0 ? -n : n);
        out += '-';
    }
    return out;
}

std::string ledger_file_path(std::string_view folder, std::string_view host) {
    return join(folder, sanitize_host(host) + ".jsonl");
}

uint64_t row_timestamp_ms(WallTime t) {
    if (t.sec < 0) return 0;
    return static_cast<uint64_t>(t.sec) * 1000 + static_cast<uint64_t>(t.nsec) / 1'000'000;
}

std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        // A row is one line whatever its texts hold: a raw line break would split it in two and
        // lose it from the report.
        switch (c) {
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string row_json_line(const BenchRow& row) {
    std::string line = "{\"step\":";
    line += json_string(row.step);
    line += ",\"key\":";
    line += json_string(row.key);
    line += ",\"host\":";
    line += json_string(row.host);
    line += ",\"duration_ms\":";
    line += std::to_string(row.duration_ms);
    line += ",\"ts_ms\":";
    line += std::to_string(row.ts_ms);
    line += ",\"ok\":";
    line += row.ok ? "true" : "false";
    line += '}';
    return line;
}

void append_row(std::string_view folder, const BenchRow& row) {
    std::string dir(folder);
    if (!create_dir_all(dir)) return;
    // One write on an append-mode descriptor keeps the line whole however long it is and never
    // interleaved with another writer's; a stream buffer would split it. The file is the ledger's
    // own: a link planted at its name must not make the row land elsewhere, and a FIFO there must
    // not hold the CI step.
    std::string line = row_json_line(row);
    line += '\n';
    (void)append_line(ledger_file_path(dir, row.host), line);
}

void bench_wrap(Ctx& ctx, const Words& words) {
    auto dashes = std::find(words.begin(), words.end(), "--");
    if (dashes == words.end()) {
        ctx.err << "usage: quarn bench-wrap --step <name> [--key <k>] [--ledger <dir>] -- <cmd…>\n";
        exit_with(ExitCode::Usage);
    }
    Words options(words.begin(), dashes);
    if (dashes + 1 == words.end()) {
        ctx.err << "bench-wrap needs a command after `--`\n";
        exit_with(ExitCode::Usage);
    }
    auto step = arg_value(options, "--step");
    if (!step) {
        ctx.err << "bench-wrap needs a --step name: it is what the report groups by\n";
        exit_with(ExitCode::Usage);
    }
    auto key = arg_value(options, "--key");
    if (!key) key = default_bench_key(ctx.env);
    std::string folder = ledger_dir(ctx, options);

    Command cmd(*(dashes + 1), Words(dashes + 2, words.end()));
    uint64_t start_ns = platform::monotonic_ns();
    Outcome o = run_inheriting(ctx, cmd);
    uint64_t elapsed_ns = platform::monotonic_ns() - start_ns;

    int code;
    if (!o.started()) {
        write_line(ctx.err, "bench-wrap: could not run " + escape_controls(*(dashes + 1)) + ": " +
                                o.start_error().display());
        code = code_of(ExitCode::CannotStart);
    } else if (!o.waited()) {
        // The child ran, but its status is lost: neither its code nor a made-up 127 can be passed on.
        write_line(ctx.err, "bench-wrap: could not wait for " + escape_controls(*(dashes + 1)) + ": " +
                                os_error_text(o.wait_errno));
        code = code_of(ExitCode::Failure);
    } else {
        code = o.exit_code().value_or(code_of(ExitCode::Failure));
    }
    BenchRow row{std::move(*step),
                 std::move(*key),
                 host_name(ctx.env),
                 elapsed_ns / 1'000'000,
                 row_timestamp_ms(ctx.wall_clock()),
                 o.success()};
    append_row(folder, row);
    if (code != 0) exit_with_child_code(code);
}

}  // namespace quarn

// bench-wrap and the ledger writer. bench-wrap stands in front of every CI step, so nothing is done
// before the child starts that the row does not need then: the host name, the clock reading and
// the ledger folder and file all wait until the step has ended.
#include "quarn/src/bench.hpp"

#include <fcntl.h>

#include <algorithm>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "platform/clock.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

std::string ledger_dir(const Ctx& ctx, const Words& words) {
    if (auto given = arg_value(words, "--ledger")) return *given;
    return join(ctx.repo_root(), ".bench-ledger");
}

std::string default_bench_key(const Env& env) {
    Outcome o = output(Command("git", {"rev-parse", "--short", "HEAD"}), env);
    if (o.success()) {
        std::string text = lossy_utf8(o.out);
        std::string_view key = trim(text);
        if (!key.empty()) return std::string(key);
    }
    return "no-key";
}

std::string host_name(const Env& env) {
    for (std::string_view name : {"COMPUTERNAME", "HOSTNAME"}) {
        EnvLookup v = env.lookup(name);
        if (v.ok()) return v.value;
    }
    return "unknown-host";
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
    // O_APPEND makes the seek to the end and the write one step for every writer of the file, and a
    // single write keeps the line whole however long it is; a stream buffer would split it.
    // O_NONBLOCK changes nothing for a regular file, but a FIFO in the file's place fails to open
    // instead of holding the CI step forever.
    UniqueFd fd(::open(ledger_file_path(dir, row.host).c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd) return;
    std::string line = row_json_line(row);
    line += '\n';
    (void)write_all_fd(fd.get(), line);
}

void bench_wrap(Ctx& ctx, const Words& words) {
    auto dashes = std::find(words.begin(), words.end(), "--");
    if (dashes == words.end()) {
        ctx.err
            << "usage: quarn bench-wrap --step <name> [--key <k>] [--ledger <dir>] -- <cmd\xE2\x80\xA6>\n";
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
    ctx.out.flush();
    ctx.err.flush();
    uint64_t start_ns = platform::monotonic_ns();
    Outcome o = status(std::move(cmd), ctx.env);
    uint64_t elapsed_ns = platform::monotonic_ns() - start_ns;

    int code;
    if (!o.started()) {
        ctx.err << "bench-wrap: could not run " << *(dashes + 1) << ": " << os_error_text(o.start_errno)
                << '\n';
        code = code_of(ExitCode::CannotStart);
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

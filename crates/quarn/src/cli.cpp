/*
 * Holds the subcommand and check-step tables and the code that acts on them. dispatch matches the
 * first argument against kSubcommands in table order, and run_check walks kCheckSteps. The usage
 * text is built once from the listed entries, sorted by usage place. run_command_line first
 * validates each argument as UTF-8, then runs dispatch inside run_guarded. run_guarded turns Stop,
 * Exit and other exceptions into an exit code, after flushing stdout and checking it for write
 * failures. The repo root is the recorded package folder, two levels up.
 */
#include "quarn/src/cli.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/build_info.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

// Table order decides only matching; usage order comes from usage_place. docs-bundle is the only
// entry with needs_a_word, which is what lets its handler read w[0]. release-verify is matched but
// left out of the usage.
const Subcommand kSubcommands[22] = {
    {"gen", [](Ctx& c, const Words&) { gen_docs(c, GenMode::Write); }, 1},
    {"brain-read-check", [](Ctx& c, const Words&) { brain_read_check(c); }, 3},
    {"check", [](Ctx& c, const Words&) { run_check(c); }, 2},
    {"docs-bundle", [](Ctx& c, const Words& w) { docs_bundle(c, w[0]); }, 8, " <out.tar.gz>", true},
    {"binedge-check", binedge_check, 4, " [--no-prebuilds] [--baseline|--write-baseline] [--sites]"},
    {"perjob-map", perjob_map, 5},
    {"pick-audit", pick_audit, 6,
     " --range <base>..<head> --lane <base>..<tip> [--lane <base>..<tip>] [--pair <lane-rev>:<pick-rev>] [--repo <dir>]"},
    {"disk-floor", disk_floor, 7, " [--path <dir>] [--floor-gb <n>] [--label <lane>]"},
    {"bench-wrap", bench_wrap, 9, " --step <name> [--key <k>] -- <cmd...>"},
    {"bench-report", bench_report, 10, " [--top <n>] [--window-hours <h>]"},
    {"pool-claim", pool_claim, 11, " --pool <dir> --label <lane> [--holder-pid <pid>] [--foreign-pool]"},
    {"pool-sweep", pool_sweep, 12, " [--root <dir>] [--reap] [--include-owned]"},
    {"pool-release", pool_release, 13, " --pool <dir>"},
    {"release-keygen", release_keygen, 14, " <key-id>"},
    {"release-sign", release_sign, 15, " …"},
    {"release-publish", release_publish, 16, " …"},
    {"release-verify", release_verify, kUnlisted},
    {"debug-keygen", debug_keygen, 17, " <key-id>"},
    {"debug-pin", debug_pin, 18, " …"},
    {"debug-rollout", debug_rollout, 19, " …"},
    {"debug-mark-applied", debug_mark_applied, 20, " --version <u64> [--home <dir>]"},
    {"debug-converge", debug_converge, 21, " --version <u64> …"},
};

const CheckStep kCheckSteps[10] = {
    {"check step 1 (patch pins)", check_patch_pins},
    {"check step 2 (generated pages)", [](Ctx& c) { gen_docs(c, GenMode::Compare); }},
    {"check step 3 (doc leaks)", check_doc_leaks},
    {"check step 4 (llms links)", check_llms_links},
    {"check step 5 (broker tests)", check_broker_tests},
    {"check step 6 (heavy set)", check_heavy_set},
    {"check step 7 (nextest overrides)", check_nextest_overrides},
    {"check step 8 (space runs)", check_space_runs},
    {"check step 9 (bin names)", check_bin_names},
    {"check step 10 (brain reads)", brain_read_check},
};

namespace {

std::string usage_text() {
    std::vector<const Subcommand*> listed;
    for (const auto& sub : kSubcommands)
        if (sub.usage_place != kUnlisted) listed.push_back(&sub);
    // Places 1, 3 and 2 for gen, brain-read-check and check make the text start
    // "gen|check|brain-read-check".
    std::sort(listed.begin(), listed.end(),
              [](const Subcommand* a, const Subcommand* b) { return a->usage_place < b->usage_place; });
    std::string text = "usage: quarn <";
    for (const Subcommand* sub : listed) {
        // A separator goes before each word except the first, so the text has no trailing bar.
        if (sub != listed.front()) text += '|';
        text += sub->word;
        text += sub->usage;
    }
    return text + ">\n";
}

}  // namespace

const std::string_view kUsage = [] {
    // The function-local static owns the string, so the view stays valid for the whole run.
    static const std::string text = usage_text();
    return std::string_view(text);
}();

void dispatch(Ctx& ctx, const Words& args) {
    // With no arguments the word is empty and matches no entry. The loop then falls through to the
    // full usage text and ExitCode::Usage.
    std::string_view word = args.empty() ? std::string_view() : std::string_view(args[0]);
    for (const auto& sub : kSubcommands) {
        if (sub.word != word) continue;
        Words rest(args.begin() + 1, args.end());
        // Only a needs_a_word entry stops here, and it shows its own usage line rather than the
        // full list.
        if (rest.empty() && sub.needs_a_word)
            stop("usage: quarn " + std::string(sub.word) + std::string(sub.usage));
        sub.run(ctx, rest);
        return;
    }
    ctx.err << kUsage << std::flush;
    exit_with(ExitCode::Usage);
}

void run_check(Ctx& ctx) {
    for (const auto& step : kCheckSteps) step.run(ctx);
    ctx.err << "quarn check: OK\n" << std::flush;
}

namespace {

// Why the last write or flush of `out` failed, when it did.
std::optional<std::string> output_failure(std::ostream& out) {
    // A good stream means every write and flush so far has succeeded.
    if (out.good()) return std::nullopt;
    // Only an FdOutBuf carries an OS error code; any other buffer gives the generic text.
    if (const auto* fd_buf = dynamic_cast<const FdOutBuf*>(out.rdbuf()); fd_buf && fd_buf->error() != 0)
        return os_error_text(fd_buf->error());
    return std::string("stream error");
}

}  // namespace

int run_guarded(Ctx& ctx, const std::function<void()>& body) {
    std::optional<Stop> stopped;
    // This stays Success unless an Exit carries another code.
    int code = code_of(ExitCode::Success);
    try {
        body();
    } catch (const Stop& s) {
        stopped = s;
    } catch (const Exit& e) {
        code = e.code;
    } catch (const std::bad_alloc&) {
        stopped = Stop{"memory allocation failed", std::source_location::current()};
    } catch (const std::exception& e) {
        stopped = Stop{e.what(), std::source_location::current()};
    }
    // Flushed before the check, so buffered output that fails to write is caught here rather than
    // lost at exit.
    ctx.out.flush();
    // Output that never arrived (a full disk, a closed pipe) must not pass for success: the only
    // copy of a new seed may have been in it.
    if (!stopped) {
        // Checked only when nothing has stopped yet, so the first stop's message is the one
        // reported.
        if (auto failure = output_failure(ctx.out))
            stopped = Stop{"failed printing to stdout: " + *failure, std::source_location::current()};
    }
    // A stop outranks any Exit code: the result is then always ExitCode::Stopped.
    if (stopped) {
        ctx.err << stop_text(*stopped) << std::flush;
        return code_of(ExitCode::Stopped);
    }
    ctx.err.flush();
    return code;
}

int run_command_line(Ctx& ctx, const std::vector<std::string>& raw_args) {
    return run_guarded(ctx, [&] {
        // Arguments are counted from 1, so a bad first argument reports "argument 1".
        for (size_t i = 0; i < raw_args.size(); ++i)
            if (!is_utf8(raw_args[i]))
                stop("invalid UTF-8 in command-line argument " + std::to_string(i + 1));
        dispatch(ctx, raw_args);
    });
}

std::string stop_text(const Stop& s) {
    std::string t = "thread 'main' stopped at ";
    t += s.loc.file_name();
    t += ':';
    t += std::to_string(s.loc.line());
    t += ":\n";
    t += s.message;
    t += '\n';
    return t;
}

std::string repo_root_from(std::string_view package_dir) {
    // For /w/crates/quarn, two parent steps give /w. If either step yields none, the run stops.
    auto up = parent(package_dir);
    if (up) up = parent(*up);
    if (!up) stop("repo root");
    return *up;
}

std::string repo_root() {
    return repo_root_from(recorded_package_dir());
}

}  // namespace quarn

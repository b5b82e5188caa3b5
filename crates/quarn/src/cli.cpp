#include "quarn/src/cli.hpp"

#include <ostream>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/build_info.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

const Subcommand kSubcommands[22] = {
    {"gen", [](Ctx& c, const Words&) { gen_docs(c, GenMode::Write); }},
    {"brain-read-check", [](Ctx& c, const Words&) { brain_read_check(c); }},
    {"check", [](Ctx& c, const Words&) { run_check(c); }},
    {"docs-bundle",
     [](Ctx& c, const Words& w) {
         if (w.empty()) stop("usage: quarn docs-bundle <out.tar.gz>");
         docs_bundle(c, w[0]);
     }},
    {"binedge-check", binedge_check},
    {"perjob-map", perjob_map},
    {"pick-audit", pick_audit},
    {"disk-floor", disk_floor},
    {"bench-wrap", bench_wrap},
    {"bench-report", bench_report},
    {"pool-claim", pool_claim},
    {"pool-sweep", pool_sweep},
    {"pool-release", pool_release},
    {"release-keygen", release_keygen},
    {"release-sign", release_sign},
    {"release-publish", release_publish},
    {"release-verify", release_verify},
    {"debug-keygen", debug_keygen},
    {"debug-pin", debug_pin},
    {"debug-rollout", debug_rollout},
    {"debug-mark-applied", debug_mark_applied},
    {"debug-converge", debug_converge},
};

const std::string_view kUsage =
    "usage: quarn <gen"
    "|check"
    "|brain-read-check"
    "|binedge-check [--no-prebuilds] [--baseline|--write-baseline] [--sites]"
    "|perjob-map"
    "|pick-audit --range <base>..<head> --lane <base>..<tip> [--lane <base>..<tip>] [--pair <lane-rev>:<pick-rev>] "
    "[--repo <dir>]"
    "|disk-floor [--path <dir>] [--floor-gb <n>] [--label <lane>]"
    "|docs-bundle <out.tar.gz>"
    "|bench-wrap --step <name> [--key <k>] -- <cmd...>"
    "|bench-report [--top <n>] [--window-hours <h>]"
    "|pool-claim --pool <dir> --label <lane> [--holder-pid <pid>] [--foreign-pool]"
    "|pool-sweep [--root <dir>] [--reap] [--include-owned]"
    "|pool-release --pool <dir>"
    "|release-keygen <key-id>"
    "|release-sign \xE2\x80\xA6"
    "|release-publish \xE2\x80\xA6"
    "|debug-keygen <key-id>"
    "|debug-pin \xE2\x80\xA6"
    "|debug-rollout \xE2\x80\xA6"
    "|debug-mark-applied --version <u64> [--home <dir>]"
    "|debug-converge --version <u64> \xE2\x80\xA6>"
    "\n";

void dispatch(Ctx& ctx, const Words& args) {
    std::string_view word = args.empty() ? std::string_view() : std::string_view(args[0]);
    for (const auto& sub : kSubcommands) {
        if (sub.word != word) continue;
        Words rest(args.begin() + 1, args.end());
        sub.run(ctx, rest);
        return;
    }
    ctx.err << kUsage << std::flush;
    exit_with(2);
}

int run_command_line(Ctx& ctx, const std::vector<std::string>& raw_args) {
    try {
        for (size_t i = 0; i < raw_args.size(); ++i)
            if (!is_utf8(raw_args[i])) stop("invalid UTF-8 in command-line argument " + std::to_string(i + 1));
        dispatch(ctx, raw_args);
        ctx.out.flush();
        return 0;
    } catch (const Stop& s) {
        ctx.out.flush();
        ctx.err << stop_text(s) << std::flush;
        return 101;
    } catch (const Exit& e) {
        ctx.out.flush();
        ctx.err.flush();
        return e.code;
    }
}

std::string repo_root_from(std::string_view package_dir) {
    auto up = parent(package_dir);
    if (up) up = parent(*up);
    if (!up) stop("repo root");
    return *up;
}

std::string repo_root() { return repo_root_from(recorded_package_dir()); }

}  // namespace quarn

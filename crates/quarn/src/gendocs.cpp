#include "quarn/src/gendocs.hpp"

#include <ostream>
#include <unordered_set>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "platform/exe.hpp"
#include "quarn/src/cargo_target.hpp"
#include "quarn/src/changelog.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/page.hpp"
#include "quarn/src/run.hpp"

namespace quarn {

namespace {

constexpr std::string_view kHeader =
    "# CLI reference\n"
    "\n"
    "> **Generated** from the `vek` binary's own `--help` output (`cargo run -p quarn -- gen`) and drift-gated in CI — this page cannot disagree with the binary. Do not edit by hand.\n"
    "\n";
constexpr std::string_view kOpenFence = "```text\n";
constexpr std::string_view kCloseFence = "```\n";

// "vek" and the path's words, as a section heading and the depth-cap report show a command.
std::string command_title(const std::vector<std::string>& path) {
    std::string t = "vek";
    for (const auto& w : path) {
        t += ' ';
        t += w;
    }
    return t;
}

void append_fenced(std::string& page, std::string_view help) {
    page += kOpenFence;
    page += help;
    page += kCloseFence;
}

}  // namespace

std::string build_cli(Ctx& ctx, const std::string& root) {
    Command cargo("cargo", {"build", "-q", "-p", "vek", "--bin", "vek"});
    cargo.dir(root);
    Outcome o = run_inheriting(ctx, cargo);
    if (!o.started()) stop_with("cargo build vek", o.start_error().debug());
    if (!o.success()) stop("building vek failed");
    return join(cli_target_dir(root, ctx.env.get_utf8("CARGO_TARGET_DIR")),
                "vek" + std::string(platform::kExeSuffix));
}

std::vector<std::string> help_argv(const std::vector<std::string>& path) {
    std::vector<std::string> words;
    words.reserve(path.size() + 2);
    for (size_t i = 0; i < path.size(); ++i) {
        words.push_back(path[i]);
        if (i == 0 && path[i] == "api") {
            // The api command refuses to print its help until it is told which adapter it drives.
            words.emplace_back("--adapter");
            words.emplace_back("x");
        }
    }
    return words;
}

GenResult<std::string> help_text(const Env& env, const std::string& exe,
                                 const std::vector<std::string>& words) {
    Command cmd(exe, words);
    cmd.arg("--help");
    Outcome o = output(cmd, env);
    if (!o.started()) return Err{"quarn: run " + command_debug(cmd) + ": " + o.start_error().display()};
    if (o.capture_overflow)
        return Err{"quarn: help output of " + exe + " exceeds " + std::to_string(*o.capture_overflow >> 20) +
                   " MiB"};
    // The program's own error output, shown inside our report: nothing in it may move the cursor.
    std::string err = escape_controls(lossy_utf8(o.err));
    if (!o.success())
        return Err{"quarn: " + command_debug(cmd) + " failed (" + o.status_text() + "); stderr:\n" + err};
    std::string decoded = lossy_utf8(o.out);
    if (is_blank(decoded))
        return Err{"quarn: " + command_debug(cmd) + " produced empty help (" + o.status_text() +
                   "); stderr:\n" + err};
    return crlf_to_lf(replace_all(decoded, "vek.exe", "vek"));
}

std::vector<std::string> help_subcommands(std::string_view help) {
    std::vector<std::string> names;
    bool in_block = false;
    for (std::string_view line : lines(help)) {
        std::string_view bare = trim_end(line);
        if (bare == "Commands:" || bare == "User commands:" || bare == "Agent commands:") {
            in_block = true;
            continue;
        }
        if (!in_block) continue;
        if (is_blank(line)) {
            // A blank line ends this block only; a later heading opens the next.
            in_block = false;
            continue;
        }
        if (line.starts_with("Options:")) break;
        if (line.starts_with("   ")) continue;  // a wrapped description, not a command
        if (!line.starts_with("  ")) continue;
        auto words = split_whitespace(line.substr(2));
        if (!words.empty() && words[0] != "help") names.emplace_back(words[0]);
    }
    return names;
}

namespace {

// One command's help, counted against the whole tree's bounds.
GenResult<std::string> tree_help(const Env& env, const std::string& exe,
                                 const std::vector<std::string>& words, HelpBudget& budget) {
    if (budget.commands == kMaxCommands)
        return Err{"quarn: command tree of " + exe + " has more than " + std::to_string(kMaxCommands) +
                   " commands"};
    ++budget.commands;
    auto help = help_text(env, exe, words);
    if (!help) return help;
    budget.bytes += help->size();
    if (budget.bytes > kMaxHelpTotal)
        return Err{"quarn: help output of " + exe + " exceeds " + std::to_string(kMaxHelpTotal >> 20) +
                   " MiB in total"};
    return help;
}

// The sections of each command a help lists, in order; a name listed again is the same command and
// is walked once.
GenResult<Unit> render_subcommands(const Env& env, const std::string& exe, std::string& page,
                                   std::vector<std::string>& path, std::string_view help,
                                   HelpBudget& budget) {
    std::unordered_set<std::string> seen;
    for (auto& name : help_subcommands(help)) {
        if (!seen.insert(name).second) continue;
        path.push_back(std::move(name));
        TRY(render_command_section(env, exe, page, path, budget));
        path.pop_back();
    }
    return Unit{};
}

}  // namespace

GenResult<Unit> render_command_section(const Env& env, const std::string& exe, std::string& page,
                                       const std::vector<std::string>& path, HelpBudget& budget) {
    if (path.size() > kMaxCommandDepth)
        return Err{"quarn: command tree deeper than " + std::to_string(kMaxCommandDepth) + " levels at " +
                   command_title(path)};
    auto help = tree_help(env, exe, help_argv(path), budget);
    if (!help) return Err{help.error()};
    page += '\n';
    page.append(path.size() + 1, '#');
    page += ' ';
    page += command_title(path);
    page += "\n\n";
    append_fenced(page, *help);
    std::vector<std::string> child = path;
    return render_subcommands(env, exe, page, child, *help, budget);
}

GenResult<std::string> render_cli_reference(const Env& env, const std::string& exe) {
    std::string page(kHeader);
    HelpBudget budget;
    auto top = tree_help(env, exe, {}, budget);
    if (!top) return Err{top.error()};
    page += "## vek\n\n";
    append_fenced(page, *top);
    std::vector<std::string> path;
    TRY(render_subcommands(env, exe, page, path, *top, budget));
    return page;
}

GenResult<Unit> gen_cli_reference(Ctx& ctx, const std::string& root, const std::string& exe, GenMode mode) {
    auto page = render_cli_reference(ctx.env, exe);
    if (!page) return Err{page.error()};
    return gate_page(ctx, root, kCliReferencePage, "the binary's --help", *page, mode);
}

void gen_docs(Ctx& ctx, GenMode mode) {
    std::string root = ctx.repo_root();
    std::string exe = build_cli(ctx, root);
    auto fail = [&](const std::string& report) {
        ctx.err << report << '\n' << std::flush;
        exit_with(ExitCode::Failure);
    };
    if (auto r = gen_cli_reference(ctx, root, exe, mode); !r) fail(r.error());
    if (auto r = gen_changelog(ctx, root, mode); !r) fail(r.error());
}

}  // namespace quarn

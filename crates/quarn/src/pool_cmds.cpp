/*
 * Runs three commands over build-cache pools. pool_claim writes a pool's owner stamp naming the
 * current directory and a holder: a label, a pid, the pid's birth time when readable, the branch
 * and HEAD. Before writing, it asks git that the pool lies in the same worktree as the current
 * directory, unless --foreign-pool is given. pool_release rewrites an existing stamp with its
 * holder cleared and its owner kept. pool_sweep lists the pools under a root with their sizes and
 * reclaimable bytes, and deletes the reclaimable ones only with --reap.
 */
#include "quarn/src/pool_cmds.hpp"

#include <ostream>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "platform/clock.hpp"
#include "platform/dir_handle.hpp"
#include "platform/proc_probe.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/progress.hpp"
#include "vek-poolguard/src/pools.hpp"
#include "vek-poolguard/src/slot.hpp"
#include "vek-poolguard/src/stamp.hpp"

namespace quarn {

// A path starting with "/" is taken as absolute and returned unchanged; any other path is joined
// onto base.
std::string absolutize(std::string_view base, std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    return join(base, path);
}

// The pool directory need not exist yet: the path is cut back to its nearest existing ancestor,
// and git is asked from there for the top of the worktree holding it. Running out of path gives
// none, as does a git that cannot answer.
std::optional<std::string> pool_worktree(const Env& env, const std::string& path) {
    std::optional<std::string> at = path;
    while (at && !at->empty() && !exists(*at)) at = parent(*at);
    if (!at || at->empty()) return std::nullopt;
    return poolguard::git_stdout(env, *at, {"rev-parse", "--show-toplevel"});
}

// Compares byte for byte with ASCII letters folded, so "/Work/Repo" and "/work/repo" count as one
// worktree. Any other difference, including a trailing slash, makes them differ.
bool same_worktree(std::string_view a, std::string_view b) {
    std::string x = lossy_utf8(a), y = lossy_utf8(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (ascii_lower(x[i]) != ascii_lower(y[i])) return false;
    return true;
}

namespace {

constexpr std::string_view kClaimUsage =
    "usage: quarn pool-claim --pool <dir> --label <lane> [--holder-pid <pid>] [--foreign-pool]\n";
constexpr std::string_view kReleaseUsage = "usage: quarn pool-release --pool <dir>\n";
constexpr std::string_view kSweepUsage =
    "usage: quarn pool-sweep [--root <dir>] [--reap] [--include-owned]\n";

}  // namespace

void pool_claim(Ctx& ctx, const Words& words) {
    // --pool, --label and --holder-pid each take a value and --foreign-pool is a bare flag; any
    // other option is refused with the claim usage.
    refuse_unknown_options(ctx, words, kClaimUsage, {"--pool", "--label", "--holder-pid"},
                           {"--foreign-pool"});
    auto pool = arg_value(words, "--pool");
    if (!pool) {
        ctx.err << kClaimUsage;
        exit_with(ExitCode::Usage);
    }
    auto label = arg_value(words, "--label");
    if (!label) {
        ctx.err << "a claim needs a --label: it is what the refusal line names\n";
        exit_with(ExitCode::Usage);
    }
    bool foreign = has_flag(words, "--foreign-pool");
    platform::Pid pid;
    if (auto given = arg_value(words, "--holder-pid")) {
        // The pid must parse as an unsigned 32-bit number. Without --holder-pid, the claim names
        // the pid that platform::claim_holder_pid gives.
        auto parsed = parse_uint<uint32_t>(*given);
        if (!parsed) {
            ctx.err << "--holder-pid must be a pid\n";
            exit_with(ExitCode::Usage);
        }
        pid = *parsed;
    } else {
        pid = platform::claim_holder_pid();
    }

    // Without a birth time the claim is still made, and the stamp then carries none.
    auto birth = platform::process_creation_time(pid);
    if (!birth)
        ctx.err << "note: no birth stamp readable for pid " + std::to_string(pid) +
                       " — the claim cannot detect              a recycled pid on this platform\n";

    std::string cwd = ctx.current_dir();
    // Both worktree tops come from rev-parse --show-toplevel, so they compare in the same form.
    auto cwd_tree = poolguard::git_stdout(ctx.env, cwd, {"rev-parse", "--show-toplevel"});
    if (!cwd_tree) {
        write_escaped_line(
            ctx.err, "pool claim refused: cwd " + cwd +
                         " is not inside a readable git worktree; lane identity cannot be harvested safely");
        exit_with(ExitCode::Usage);
    }
    // A relative --pool is read against the current directory for the worktree check.
    std::string abs_pool = absolutize(cwd, *pool);
    auto pool_tree = pool_worktree(ctx.env, abs_pool);
    if (!pool_tree) {
        write_escaped_line(ctx.err, "pool claim refused: --pool " + abs_pool +
                                        " is not inside a readable git worktree (cwd " + cwd +
                                        "). Run pool-claim from the worktree that contains the pool");
        exit_with(ExitCode::Usage);
    }
    // A mismatch is refused unless --foreign-pool is given; with it, the takeover is announced on
    // stderr and the claim goes on.
    if (!same_worktree(*cwd_tree, *pool_tree)) {
        if (!foreign) {
            write_escaped_line(
                ctx.err,
                "pool claim refused: --pool " + abs_pool + " belongs to worktree " + *pool_tree +
                    ", but cwd " + cwd + " belongs to " + *cwd_tree +
                    ". Run pool-claim from the worktree that contains the pool, or pass --foreign-pool for a deliberate sequential takeover");
            exit_with(ExitCode::Usage);
        }
        write_escaped_line(ctx.err, "foreign pool takeover requested: claiming " + abs_pool +
                                        " for cwd worktree " + *cwd_tree + " (pool worktree " + *pool_tree +
                                        ")");
    }
    // Both lookups may fail: a detached HEAD leaves no branch and a repository without commits
    // leaves no base. Only the missing base gets a note.
    auto branch = poolguard::git_stdout(ctx.env, *cwd_tree, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    auto base = poolguard::git_stdout(ctx.env, *cwd_tree, {"rev-parse", "HEAD"});
    if (!base)
        write_escaped_line(
            ctx.err,
            "note: no git identity readable in " + cwd +
                " — this claim can only be judged by its holder pid, which is the predicate that reads a cleared agent session as a finished lane");

    // The owner is the current directory, not its worktree top. The holder keeps whatever branch,
    // base and birth were read, absent ones included.
    poolguard::OwnerStamp stamp{lossy_utf8(cwd), poolguard::Holder{*label, pid, birth, branch, base}};
    auto written = poolguard::write_owner_stamp(poolguard::owner_stamp_path(*pool), stamp);
    // A failed write stops the command before any success line is printed.
    if (!written) stop_with("write the pool claim", written.error().display());

    std::string line = "pool " + *pool + " claimed for lane " + *label + " by " + cwd + " (branch " +
                       branch.value_or("<detached>") + ", base " +
                       (base ? poolguard::short_commit(*base) : std::string("<none>")) +
                       "; advisory holder pid " + std::to_string(pid);
    // The birth time is shown only when it was read.
    if (birth) line += ", born " + std::to_string(*birth);
    write_escaped_line(ctx.out, line + ")");
}

void pool_release(Ctx& ctx, const Words& words) {
    refuse_unknown_options(ctx, words, kReleaseUsage, {"--pool"});
    auto pool = arg_value(words, "--pool");
    if (!pool) {
        ctx.err << kReleaseUsage;
        exit_with(ExitCode::Usage);
    }
    std::string path = poolguard::owner_stamp_path(*pool);
    auto read = poolguard::read_owner_stamp(path);
    // A stamp that is there but unreadable may name a live holder: rewriting it as released, or
    // reporting no stamp, would lose that.
    if (!read) stop_with("read the pool stamp", read.error().display());
    auto stamp = std::move(*read);
    // A pool without a stamp is not an error: the command says so and returns normally.
    if (!stamp) {
        write_escaped_line(ctx.out, "pool " + *pool + " holds no stamp — nothing to release");
        return;
    }
    // Whoever holds it: release is the holder's own last step, and a stale claim is what it clears.
    stamp->holder.reset();
    auto written = poolguard::write_owner_stamp(path, *stamp);
    if (!written) stop_with("rewrite the pool stamp", written.error().display());
    // The owner tree survives the release; only the holder is gone.
    write_escaped_line(ctx.out, "pool " + *pool + " released (still owned by " + stamp->owner_tree + ")");
}

void pool_sweep(Ctx& ctx, const Words& words) {
    // --root takes a value, while --reap and --include-owned are flags.
    refuse_unknown_options(ctx, words, kSweepUsage, {"--root"}, {"--reap", "--include-owned"});
    std::string root;
    if (auto given = arg_value(words, "--root"))
        root = *given;
    else
        root = ctx.current_dir();
    bool reap = has_flag(words, "--reap");
    // --include-owned widens both what the listing counts as reclaimable and what a reap may
    // delete.
    bool include_owned = has_flag(words, "--include-owned");

    // Held from before the walk to the last deletion: a reap reaches every pool from here again,
    // name by name, so a folder above it swapped for a link meanwhile leads nowhere else.
    auto root_dir = platform::DirHandle::open(root);
    // The classifier wraps classify_slot with this command's environment. The listing and the reap
    // both use it, so a reap judges each pool by the same rules as the table.
    poolguard::Classifier classify = [&ctx](const platform::DirHandle& slot, const std::string& folder,
                                            size_t links) {
        return poolguard::classify_slot(ctx.env, slot, folder, links);
    };
    // Filled by the sweep and indexed only when reaping.
    std::vector<poolguard::LinkRecord> links;
    std::vector<poolguard::SweepRow> rows;
    // With a progress sink, each measuring step redraws one line with the pools measured and the
    // bytes counted so far. Without one, nothing is printed until the table.
    if (ctx.progress) {
        ProgressLine line(*ctx.progress, platform::monotonic_ns);
        rows = poolguard::sweep_rows(
            root, classify, &links, [&line](size_t measured, size_t total, uint64_t bytes) {
                line.show("measuring pools: " + std::to_string(measured) + "/" + std::to_string(total) +
                          ", " + poolguard::human_bytes(bytes) + " so far");
            });
    } else {
        rows = poolguard::sweep_rows(root, classify, &links);
    }

    write_escaped_line(ctx.out, "build-cache pools under " + lossy_utf8(root) + ":");
    uint64_t total = 0, reclaimable = 0;
    for (const auto& row : rows) {
        for (const auto& line : poolguard::row_lines(row, include_owned)) write_line(ctx.out, line);
        total += row.size_bytes;
        // The total covers every listed pool, and reclaimable covers only the rows in scope for
        // this sweep's flags.
        if (poolguard::is_reclaimable(row, include_owned)) reclaimable += row.size_bytes;
    }
    ctx.out << "total " + poolguard::human_bytes(total) + " across " + std::to_string(rows.size()) +
                   " pool(s); " + poolguard::human_bytes(reclaimable) +
                   " reclaimable in this sweep's scope\n";
    // Without --reap nothing is deleted, and the run ends after the table and the dry-run note.
    if (!reap) {
        ctx.out << "\ndry run — nothing was deleted. Add --reap to reclaim the rows marked above.\n";
        return;
    }
    poolguard::LinkIndex link_index(links);
    // The reap gets the root both by name and by the handle opened before the walk, and prints
    // each line it reports as it goes. It returns the number of bytes freed.
    uint64_t reclaimed = poolguard::reap_rows(rows, include_owned, {root, root_dir, link_index, classify},
                                              [&ctx](const std::string& line) { write_line(ctx.out, line); });
    ctx.out << "reclaimed " + poolguard::human_bytes(reclaimed) + "\n";
}

}  // namespace quarn

/*
 * Checks that each row of a table of patched packages is still pinned by a git revision in
 * Cargo.toml's [patch.crates-io] section. It also checks that Cargo.lock resolves the package from
 * a git source at that same revision. Line scanners pull the pinned revision out of the manifest
 * and the resolved one out of the lock, and patch_pin_problems compares the two for each row.
 * check_patch_pins_with reads both files, prints every problem together and ends the run when
 * there is any.
 */
#include "quarn/src/patchpins.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {

// Each row's reason is printed under every problem reported for its package.
const LoadBearingPatch kPatches[] = {
    {"swarm-discovery",
     "releases#125. Its updater garbage-collection step answers a send to a stopped actor by scheduling another collection 10 ms later: a loop of about 100 Hz per destroyed updater, latent in every daemon since 0.38.1, that once kept a daemon busy on two processor cores for two weeks. The fix is upstream in a change that is in no registry release, and the peer networking library we depend on pins swarm-discovery to exactly 0.6.0-alpha.2, so no published version satisfies the graph. Drop the pin only when upstream ships a release with the fix and that library's pin reaches it."},
};

std::string problem_no_pin(std::string_view name, std::string_view reason) {
    std::string n(name);
    return n +
           ": NO `[patch.crates-io]` entry pinning it by `rev` in Cargo.toml. If the stanza was deleted, the build silently returns to the registry crate and the defect it patches comes back. Restore it, or — if the pin is genuinely done — remove " +
           n +
           " from LOAD_BEARING_PATCHES in crates/quarn/src/main in the SAME commit, so dropping the guard is a reviewed act.\n    why it exists: " +
           std::string(reason);
}

// The revisions are read from the manifest and the lock: their control characters are escaped so
// that a forged file cannot add a line of its own to the report.
std::string problem_registry(std::string_view name, std::string_view rev, std::string_view reason) {
    std::string n(name);
    return n + ": Cargo.toml pins rev " + escape_controls(rev) + ", but Cargo.lock resolves " + n +
           " from the REGISTRY (no `git+…#rev` source). A full re-resolve or a dependency bump has dropped the patch, so the defect it fixes is back in every build.\n    why it exists: " +
           std::string(reason);
}

std::string problem_mismatch(std::string_view name, std::string_view rev, std::string_view lock_rev,
                             std::string_view reason) {
    std::string n(name);
    return n + ": Cargo.toml pins rev " + escape_controls(rev) + " but Cargo.lock resolves " +
           escape_controls(lock_rev) +
           ". The lock and the manifest disagree — re-resolve with `cargo update -p " + n +
           "` and commit the lock.\n    why it exists: " + std::string(reason);
}

}  // namespace

const std::span<const LoadBearingPatch> LOAD_BEARING_PATCHES(kPatches);

std::optional<std::string> parse_key_value(std::string_view text, std::string_view key) {
    std::string_view t = trim(text);
    // The key is matched only as a prefix: for the key rev, the text revision = "x" passes this
    // test but fails the '=' test below.
    if (!t.starts_with(key)) return std::nullopt;
    t = trim_start(t.substr(key.size()));
    if (!t.starts_with('=')) return std::nullopt;
    t = trim_start(t.substr(1));
    if (!t.starts_with('"')) return std::nullopt;
    t.remove_prefix(1);
    // No escapes are understood, so the value ends at the first quote that follows.
    size_t close = t.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(t.substr(0, close));
}

std::optional<std::string> find_key_value(std::string_view text, std::string_view key) {
    if (key.empty()) return std::nullopt;
    // The search resumes just after the key, not after its value. An occurrence inside a word, as
    // in prev, is skipped, and one that does not parse lets the search go on.
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) {
        bool counts = at == 0 || text[at - 1] == '\t' || text[at - 1] == ' ' || text[at - 1] == ',' ||
                      text[at - 1] == '{';
        if (!counts) continue;
        if (auto v = parse_key_value(text.substr(at), key)) return v;
    }
    return std::nullopt;
}

std::optional<std::string> manifest_patch_rev(std::string_view manifest, std::string_view package) {
    bool in_section = false;
    for (std::string_view raw : lines(manifest)) {
        std::string_view line = trim(raw);
        if (line.starts_with('[')) {
            // Any section header ends the patch section unless it is exactly [patch.crates-io], so
            // a dotted header turns the section off.
            in_section = line == "[patch.crates-io]";
            continue;
        }
        if (!in_section || !line.starts_with(package)) continue;
        std::string_view rest = line.substr(package.size());
        // For the package foo, a line foo-bar = … leaves -bar here and is skipped. A matching line
        // returns whatever find_key_value finds in the rest of that line, and that result can be
        // none.
        if (trim_start(rest).starts_with('=')) return find_key_value(rest, "rev");
    }
    return std::nullopt;
}

std::optional<std::string> lock_git_rev(std::string_view lock, std::string_view package) {
    bool in_package = false;
    for (std::string_view raw : lines(lock)) {
        std::string_view line = trim(raw);
        if (line.starts_with('[')) {
            in_package = false;
        } else if (auto name = parse_key_value(line, "name")) {
            in_package = *name == package;
        } else if (in_package) {
            auto source = parse_key_value(line, "source");
            if (!source) continue;
            // The first source line of a matching block settles the answer. A registry source
            // gives none at once, without trying a later block.
            if (!source->starts_with("git+")) return std::nullopt;
            size_t hash = source->rfind('#');
            if (hash == std::string::npos) return std::nullopt;
            // A source ending in …#abc123 yields abc123, the text after the last '#'.
            return source->substr(hash + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> patch_pin_problems(std::string_view manifest, std::string_view lock,
                                            std::span<const LoadBearingPatch> table) {
    std::vector<std::string> problems;
    for (const LoadBearingPatch& row : table) {
        // With no pin in the manifest, the lock is not consulted, so each row reports at most one
        // problem.
        auto rev = manifest_patch_rev(manifest, row.package);
        if (!rev) {
            problems.push_back(problem_no_pin(row.package, row.reason));
            continue;
        }
        auto locked = lock_git_rev(lock, row.package);
        if (!locked)
            problems.push_back(problem_registry(row.package, *rev, row.reason));
        else if (*locked != *rev)
            problems.push_back(problem_mismatch(row.package, *rev, *locked, row.reason));
    }
    return problems;
}

void check_patch_pins_with(Ctx& ctx, std::span<const LoadBearingPatch> table) {
    std::string root = ctx.repo_root();
    auto manifest = read_regular_text(join(root, "Cargo.toml"));
    // A file that cannot be read stops the run at once, with exit 101, instead of being reported
    // as a failed pin.
    if (!manifest) stop_with("Cargo.toml (the [patch.crates-io] stanzas)", manifest.error().display());
    auto lock = read_regular_text(join(root, "Cargo.lock"));
    if (!lock) stop_with("Cargo.lock (the resolved graph the build actually uses)", lock.error().display());
    auto problems = patch_pin_problems(*manifest, *lock, table);
    if (problems.empty()) return;
    std::string report = "quarn check: load-bearing [patch.crates-io] pin(s) not in force:\n";
    // The first problem follows the heading after a two-space indent; each later problem starts a
    // new line with the same indent.
    for (size_t i = 0; i < problems.size(); ++i) report += (i ? "\n  " : "  ") + problems[i];
    report += '\n';
    ctx.err << report << std::flush;
    // Exit 1 here, against 101 for an unreadable file, separates a check that failed from a run
    // that could not check.
    exit_with(ExitCode::Failure);
}

void check_patch_pins(Ctx& ctx) {
    check_patch_pins_with(ctx, LOAD_BEARING_PATCHES);
}

}  // namespace quarn

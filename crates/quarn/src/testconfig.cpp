/*
 * Reads .config/nextest.toml and .github/workflows/golden.yml as plain text and the workspace's
 * Rust sources, and checks three things: that heavy lib modules are in a heavy filter, that both
 * copies of the heavy set agree and cover every daemon-spawning integration test, and that
 * default-profile overrides are mirrored into the Windows profile. Each check_* call re-reads what
 * it needs and holds no state between calls. Filters are cut into tokens by for_each_filter_token,
 * sorted and deduplicated, and then looked up by binary search. A missing input file stops the
 * run, while a failed check writes one report of its offenders to ctx.err and exits with Failure.
 */
#include "quarn/src/testconfig.hpp"

#include <algorithm>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/rust_files.hpp"

namespace quarn {

namespace {

const std::string_view kNextest = ".config/nextest.toml";
const std::string_view kNextestWhat = ".config/nextest.toml (the test-group overrides)";

// A missing or unreadable file is not treated as a failed check: the run stops with `what` and the
// error's display form.
std::string read_required(const std::string& root, std::string_view rel, std::string_view what) {
    auto text = read_regular_text(join(root, rel));
    if (!text) stop_with(what, text.error().display());
    return std::move(text).value();
}

// Sources are read leniently: anything that is not a readable UTF-8 regular file is passed over.
std::optional<std::string> read_source(const std::string& path) {
    auto data = read_regular_file(path);
    if (!data || !is_utf8(*data)) return std::nullopt;
    return std::move(data).value();
}

// Paths, module names, stems and filters come from the work tree: each item's control characters
// are escaped, so that a forged name stays one item of the report and cannot add a line of its own.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    // Items are separated by "\n  " with nothing before the first, because each report text
    // already ends in "\n  "; for example {"a", "b"} becomes "a\n  b".
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "\n  " : "") + escape_controls(items[i]);
    return out;
}

// The report is flushed before exit_with so that it is written out before the process ends.
[[noreturn]] void fail(Ctx& ctx, const std::string& report) {
    ctx.err << report << std::flush;
    exit_with(ExitCode::Failure);
}

// A token is a maximal run of `_` or alphanumeric characters, decoded one character at a time by
// next_char; `start` holds the byte offset of the open token, or npos when none is open. For
// example, "test(=a::b_c)" visits "test", "a", "b_c".
template <class Visit>
void for_each_filter_token(std::string_view filter, Visit&& visit) {
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < filter.size();) {
        size_t at = i;
        char32_t c = next_char(filter, i);
        bool part = c == U'_' || is_alphanumeric(c);
        if (part && start == std::string_view::npos) start = at;
        if (!part && start != std::string_view::npos) {
            visit(filter.substr(start, at - start));
            start = std::string_view::npos;
        }
    }
    // A token that runs to the end of the filter has no following character to close it, so it is
    // visited here.
    if (start != std::string_view::npos) visit(filter.substr(start));
}

// The distinct tokens of a filter in byte order, for lookups by binary search.
std::vector<std::string_view> sorted_tokens(std::string_view filter) {
    std::vector<std::string_view> out;
    for_each_filter_token(filter, [&](std::string_view t) { out.push_back(t); });
    std::sort(out.begin(), out.end());
    // Sorting plus unique leaves each token once, which binary_search needs and which keeps
    // repeats out of the reports.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Removes every leading and trailing copy of `c`, not just one matching pair.
std::string_view strip_all(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<std::string> override_filters(std::string_view config, std::string_view header) {
    std::vector<std::string> out;
    bool in_section = false;
    for (std::string_view raw : lines(config)) {
        std::string_view line = trim(raw);
        // Any bracketed line ends the current section, and only a trimmed line exactly equal to
        // `header` opens one, so a header followed by a trailing comment does not match.
        if (line.starts_with('[')) {
            in_section = line == header;
        } else if (in_section && line.starts_with("filter =")) {
            // substr(8) drops "filter =", then the value is trimmed and stripped of single quotes
            // and then double quotes; `filter = 'test(a)'` gives "test(a)".
            out.emplace_back(strip_all(strip_all(trim(line.substr(8)), '\''), '"'));
        }
    }
    return out;
}

std::vector<std::string> unmirrored_overrides(std::string_view config) {
    // The Windows filters are sorted for binary search, and a default filter counts as mirrored
    // only on exact string equality.
    auto mirrored = override_filters(config, "[[profile.ci-windows.overrides]]");
    std::sort(mirrored.begin(), mirrored.end());
    std::vector<std::string> out;
    for (std::string& f : override_filters(config, "[[profile.default.overrides]]")) {
        // Any filter that contains "kind(test)" anywhere is exempt from mirroring.
        if (f.find("kind(test)") != std::string::npos) continue;
        if (!std::binary_search(mirrored.begin(), mirrored.end(), f)) out.push_back(std::move(f));
    }
    return out;
}

// The first line that carries `prefix` followed by "(package(vek-daemon)" wins; with prefix
// "filter = '", the line `filter = '(package(vek-daemon) | x)'` gives "(package(vek-daemon) | x)".
std::optional<std::string> heavy_line_value(std::string_view text, std::string_view prefix) {
    for (std::string_view raw : lines(text)) {
        std::string_view line = trim_start(raw);
        if (!line.starts_with(prefix)) continue;
        std::string_view rest = line.substr(prefix.size());
        if (!rest.starts_with("(package(vek-daemon)")) continue;
        if (rest.ends_with('\'')) rest.remove_suffix(1);
        return std::string(rest);
    }
    return std::nullopt;
}

std::vector<std::string_view> filter_tokens(std::string_view filter) {
    std::vector<std::string_view> out;
    for_each_filter_token(filter, [&](std::string_view t) { out.push_back(t); });
    return out;
}

std::vector<std::string> tokens_only_in(std::string_view a, std::string_view b) {
    // Since a's tokens are walked in sorted order, the result comes out sorted and without
    // repeats.
    const auto theirs = sorted_tokens(b);
    std::vector<std::string> out;
    for (std::string_view t : sorted_tokens(a))
        if (!std::binary_search(theirs.begin(), theirs.end(), t)) out.emplace_back(t);
    return out;
}

bool spawns_real_daemon(std::string_view source) {
    static constexpr std::string_view kCalls[] = {"\"daemon\", \"run\"", "\"daemon\", \"brain\"",
                                                  "supervise_brain("};
    // The source with each run of white space made one space is looked at through a window of its
    // last bytes as it is produced: a test file can be large, and a flat copy of it (or a list of
    // its words) would cost several times its size for the sake of three short texts.
    static constexpr size_t kWindow = 4096, kKeep = 64;  // kKeep: longer than every call text
    std::string window;
    // seen_word stops leading white space from producing a space, and `space` marks one pending
    // separator, so `"daemon",\n    "run"` becomes `"daemon", "run"`.
    bool seen_word = false, space = false;
    for (size_t i = 0; i < source.size();) {
        const size_t at = i;
        if (is_whitespace(next_char(source, i))) {
            space = seen_word;
            continue;
        }
        // The pending separator is written only when a non-white-space character follows, so a run
        // of white space at the end of the source adds nothing.
        if (space) window += ' ';
        space = false;
        seen_word = true;
        // The whole encoded character from `at` to `i` is appended, so multi-byte characters stay
        // intact in the window.
        window.append(source.substr(at, i - at));
        // Each call text ends in '"' or '(', so ends_with is tried only after such a byte, not
        // after every character.
        if (window.back() == '"' || window.back() == '(')
            for (std::string_view call : kCalls)
                if (window.ends_with(call)) return true;
        // When the window passes 4096 bytes it is cut to its last 64, so a call text whose start
        // arrived just before the cut can still be matched once it is completed.
        if (window.size() > kWindow) window.erase(0, window.size() - kKeep);
    }
    return false;
}

bool binds_real_broker(std::string_view source) {
    // The module header must start a line; "Broker::bind" anywhere after it counts, including text
    // that follows the test module.
    size_t at = source.find("\nmod tests {");
    if (at == std::string_view::npos) at = source.find("\nmod tests{");
    if (at == std::string_view::npos) return false;
    return source.find("Broker::bind", at) != std::string_view::npos;
}

std::vector<std::string_view> heavy_filter_tokens(std::string_view config) {
    std::vector<std::string_view> out;
    // Filter lines from every section count, as long as the line mentions "::tests", and every
    // token on such a line is kept.
    for (std::string_view line : lines(config)) {
        if (!trim_start(line).starts_with("filter =") || line.find("::tests") == std::string_view::npos)
            continue;
        for_each_filter_token(line, [&](std::string_view t) { out.push_back(t); });
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool in_heavy_filter(std::string_view config, std::string_view module) {
    const auto tokens = heavy_filter_tokens(config);
    return std::binary_search(tokens.begin(), tokens.end(), module);
}

constexpr std::string_view kBrokerNotHeavyText =
    "quarn check: these lib modules bind a REAL broker in their #[cfg(test)] block but are not in a heavy test-group filter in .config/nextest.toml — they will run in the full-parallel pool and eventually time out (FLAKE-LEDGER: attach_viewport_reconnects_across_a_broker_bounce):\n  ";

void check_broker_tests(Ctx& ctx) {
    std::string root = ctx.repo_root();
    std::string config = read_required(root, kNextest, kNextestWhat);
    std::string crates = join(root, "crates");
    const auto heavy_modules = heavy_filter_tokens(config);
    std::vector<std::string> entries;
    for (const std::string& path : rust_file_paths(crates, {"target"})) {
        // Only the components below the work-tree root count: a tree checked out under some folder
        // named "tests" must not make the step skip every file and pass having examined nothing.
        std::string_view below(path);
        // Only the part below "crates" is examined, wrapped in slashes so that a "tests" component
        // at either end also matches; "/vek/tests/x.rs" becomes "//vek/tests/x.rs/".
        below.remove_prefix(crates.size());
        if (("/" + std::string(below) + "/").find("/tests/") != std::string::npos) continue;
        auto text = read_source(path);
        if (!text || !binds_real_broker(*text)) continue;
        auto name = file_name(path);
        // For mod.rs the module name is the folder's name, otherwise the file stem: broker/mod.rs
        // gives "broker" and attach.rs gives "attach". A name that is missing or not UTF-8 skips
        // the file.
        std::optional<std::string> module = name == "mod.rs" ? file_name(*parent(path)) : file_stem(path);
        if (!module || !is_utf8(*module)) continue;
        if (!std::binary_search(heavy_modules.begin(), heavy_modules.end(), *module))
            entries.push_back(path + " (module `" + *module + "`)");
    }
    if (entries.empty()) return;
    fail(ctx, std::string(kBrokerNotHeavyText) + joined(entries) + "\n");
}

constexpr std::string_view kHeavyDriftText =
    "quarn check: the two <HEAVY> strings have DRIFTED — .config/nextest.toml's test-group filter and golden.yml's job-level HEAVY env must be identical, or the suite is partitioned one way on golden and another way locally.\n  only in .config/nextest.toml: ";
constexpr std::string_view kDaemonNotHeavyText =
    "quarn check: these `vek` integration binaries spawn a REAL `vek daemon run` or brain tree but are not in the <HEAVY> set — they will run in the full-parallel Phase-A pool and starve at their readiness deadlines (FLAKE-LEDGER: resident_service_e2e :453 PRECONDITION). Add each to BOTH <HEAVY> strings (.config/nextest.toml's test-group filter and golden.yml's job-level HEAVY env), alphabetically:\n  ";

void check_heavy_set(Ctx& ctx) {
    std::string root = ctx.repo_root();
    std::string config = read_required(root, kNextest, kNextestWhat);
    std::string workflow = read_required(root, ".github/workflows/golden.yml",
                                         ".github/workflows/golden.yml (the job-level HEAVY env)");
    auto heavy = heavy_line_value(config, "filter = '");
    if (!heavy) stop(".config/nextest.toml must carry the heavy test-group filter");
    auto ci_heavy = heavy_line_value(workflow, "HEAVY: '");
    if (!ci_heavy) stop("golden.yml must carry the job-level HEAVY env");
    // The two values are compared as whole strings, so a change of order or punctuation counts as
    // drift even when both token lists in the report come out empty.
    if (*heavy != *ci_heavy) {
        fail(ctx, std::string(kHeavyDriftText) + debug_list(tokens_only_in(*heavy, *ci_heavy)) +
                      "\n  only in golden.yml: " + debug_list(tokens_only_in(*ci_heavy, *heavy)) + "\n");
    }

    // Only the direct regular .rs entries of crates/vek/tests are read, in sorted order;
    // subfolders are not walked.
    std::string tests = join(root, "crates/vek/tests");
    auto listing = list_dir_sorted(tests);
    if (!listing) stop_with("crates/vek/tests", listing.error().display());
    const auto heavy_tokens = sorted_tokens(*heavy);
    std::vector<std::string> missing;
    for (const DirEntry& e : *listing) {
        std::string path = join(tests, e.name);
        if (extension(e.name) != "rs" || !is_regular_entry(path, e.type)) continue;
        auto text = read_source(path);
        if (!text || !spawns_real_daemon(*text)) continue;
        auto stem = file_stem(e.name);
        if (!stem || !is_utf8(*stem)) continue;
        // A file's stem must appear as a token of the nextest heavy value, which at this point
        // equals the CI value.
        if (!std::binary_search(heavy_tokens.begin(), heavy_tokens.end(), *stem)) missing.push_back(*stem);
    }
    if (missing.empty()) return;
    fail(ctx, std::string(kDaemonNotHeavyText) + joined(missing) + "\n");
}

constexpr std::string_view kUnmirroredText =
    "quarn check: these `profile.default` overrides select tests that run in PHASE A (they are not `kind(test)`, so they are not in the <HEAVY> set Phase B owns) but are NOT mirrored into `profile.ci-windows` — the Windows leg runs Phase A under that profile and nextest does not inherit overrides, so they would be silently un-serialized there (FLAKE-LEDGER: attach_viewport_reconnects_across_a_broker_bounce):\n  ";

void check_nextest_overrides(Ctx& ctx) {
    std::string root = ctx.repo_root();
    std::string config = read_required(root, kNextest, kNextestWhat);
    // An empty result means every non-kind(test) default override has an exact twin among the
    // ci-windows overrides.
    auto kept = unmirrored_overrides(config);
    if (kept.empty()) return;
    fail(ctx, std::string(kUnmirroredText) + joined(kept) + "\n");
}

}  // namespace quarn

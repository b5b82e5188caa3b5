/*
 * Implements binedge-check. audit_sites reads bin-prebuild declarations from the files under
 * ".github/" and finds every place a ".rs" file consumes a workspace bin target. It splits those
 * sites into guaranteed and needs-build, and marks as red each needs-build site whose bin has no
 * prebuild. binedge_report prints either the raw site table (--sites) or a summary. It then writes
 * the baseline or compares against it (keyed by file and bin), and checks the same-package
 * fixtures. It ends through exit_with: a usage exit when no fixture is classified guaranteed, a
 * failure exit when red sites (or, in baseline mode, NEW keys) remain, and otherwise it simply
 * returns.
 */
#include "quarn/src/binedge.hpp"

#include <algorithm>
#include <ostream>
#include <set>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/page.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn {

namespace {

// A linear scan over the four fixture names.
bool is_fixture(std::string_view bin) {
    return std::find(SAME_PKG_FIXTURES.begin(), SAME_PKG_FIXTURES.end(), bin) != SAME_PKG_FIXTURES.end();
}

// Prints "-" when folders.owner_of found no package for the site's file.
std::string consumer_text(const BinSite& s) {
    return s.consumer ? escape_controls(*s.consumer) : "-";
}

std::string joined_fixtures() {
    std::string out;
    for (std::string_view f : SAME_PKG_FIXTURES) {
        if (!out.empty()) out += ", ";
        out += f;
    }
    return out;
}

}  // namespace

BinedgeFlags binedge_flags(const Words& words) {
    BinedgeFlags f;
    f.no_prebuilds = has_flag(words, "--no-prebuilds");
    f.sites = has_flag(words, "--sites");
    f.baseline = has_flag(words, "--baseline");
    f.write_baseline = has_flag(words, "--write-baseline");
    return f;
}

// A site with no consumer package never qualifies, and neither does a same-package site outside
// integration code.
bool is_guaranteed(const BinSite& site) {
    return site.consumer && *site.consumer == site.owner && site.kind == SiteKind::Integration;
}

std::string prebuild_command(const BinSite& site) {
    return "cargo build -p " + site.owner + " --bin " + site.bin;
}

SiteAudit audit_sites(const Workspace& ws, bool no_prebuilds) {
    SiteAudit a;
    if (!no_prebuilds) {
        // The std::set both removes repeats and sorts by bytes, which the binary_search over
        // a.prebuilds below relies on.
        std::set<std::string> prebuilds;
        for (const std::string& path : ws.files) {
            if (!path.starts_with(".github/")) continue;
            // With no_prebuilds this block is skipped and a.prebuilds stays empty, so every
            // needs-build site becomes red.
            for (std::string& bin : declared_prebuilds(read_lossy(join(ws.top, path))))
                prebuilds.insert(std::move(bin));
        }
        a.prebuilds.assign(prebuilds.begin(), prebuilds.end());
    }
    const BinOwners& owners = ws.model.bin_owner;
    const PackageFolders folders(ws.model.package_dir);
    for (const std::string& path : ws.files) {
        if (!path.ends_with(".rs")) continue;
        std::string text = blank_line_comments(read_lossy(join(ws.top, path)));
        std::vector<ConsumerSite> sites = consumer_sites(text);
        if (sites.empty()) continue;
        // The file name, consumer and kind are computed only after the early continue, once per
        // file rather than once per site.
        const std::string file = lossy_utf8(path);
        const std::optional<std::string> consumer = folders.owner_of(path);
        const SiteKind kind = site_kind(path);
        for (ConsumerSite& cs : sites) {
            auto owner = owners.find(cs.name);
            // Names that no workspace bin owns are dropped, so only workspace bin targets produce
            // sites.
            if (owner == owners.end()) continue;
            BinSite site{file, std::move(cs.name), owner->second, consumer, cs.line, kind};
            (is_guaranteed(site) ? a.guaranteed : a.needs_build).push_back(std::move(site));
        }
    }
    // Red keeps the needs_build order. For example, with prebuilds {"a", "c"} and needs-build
    // sites for bins "b" and "c", only the "b" site turns red.
    for (const BinSite& s : a.needs_build)
        if (!std::binary_search(a.prebuilds.begin(), a.prebuilds.end(), s.bin)) a.red.push_back(s);
    return a;
}

// Two sites of one bin in one file on different lines collapse into a single key.
std::vector<BaselineKey> baseline_keys(const std::vector<BinSite>& sites) {
    std::vector<BaselineKey> keys;
    keys.reserve(sites.size());
    for (const BinSite& s : sites) keys.emplace_back(s.file, s.bin);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Every header line starts with '#', which parse_baseline skips, so parsing this text gives back
// baseline_keys(red).
std::string render_baseline(const std::vector<BinSite>& red) {
    std::string out =
        "# Fixture-bin consumer sites that are RED today and accepted as such.\n"
        "# Regenerate with `cargo run -p quarn -- binedge-check --write-baseline`.\n"
        "# `--baseline` exits 0 against this set and reds only on a NEW entry, so\n"
        "# this file is a BURN-DOWN list: shrinking it is the work, and a GONE\n"
        "# line in the check's output is the cue to prune one.\n"
        "# Keyed `<file>\\t<bin>` — not line numbers, which churn.\n";
    for (const auto& [file, bin] : baseline_keys(red)) {
        out += file;
        out += '\t';
        out += bin;
        out += '\n';
    }
    return out;
}

// Lines without a tab, blank lines and '#' lines are ignored. Both halves are trimmed, so "a.rs \t
// b\r" yields ("a.rs", "b"). Repeats collapse after the sort.
std::vector<BaselineKey> parse_baseline(std::string_view text) {
    std::vector<BaselineKey> keys;
    size_t start = 0;
    // The "<=" lets a last line with no trailing newline still be read; setting start to size + 1
    // ends the loop. Empty text yields one empty line, which is skipped.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        // A CR before the LF goes with "\r\n" -> "\n"; trimming would drop it anyway.
        line = trim(line);
        if (line.empty() || line.starts_with('#')) continue;
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        keys.emplace_back(std::string(trim(line.substr(0, tab))), std::string(trim(line.substr(tab + 1))));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Sets give logarithmic lookups. NEW keys come out in the sorted order of the current keys, and
// GONE keys in recorded order.
std::pair<std::vector<BaselineKey>, std::vector<BaselineKey>> baseline_diff(
    const std::vector<BaselineKey>& recorded, const std::vector<BinSite>& red) {
    std::vector<BaselineKey> current = baseline_keys(red);
    std::set<BaselineKey> recorded_set(recorded.begin(), recorded.end());
    std::set<BaselineKey> current_set(current.begin(), current.end());
    std::pair<std::vector<BaselineKey>, std::vector<BaselineKey>> diff;
    for (const BaselineKey& k : current)
        if (!recorded_set.contains(k)) diff.first.push_back(k);
    for (const BaselineKey& k : recorded)
        if (!current_set.contains(k)) diff.second.push_back(k);
    return diff;
}

std::pair<std::vector<BinSite>, std::vector<BinSite>> false_positive_arm(
    const std::vector<BinSite>& guaranteed, const std::vector<BinSite>& needs_build) {
    std::pair<std::vector<BinSite>, std::vector<BinSite>> arm;
    for (const BinSite& s : guaranteed)
        if (is_fixture(s.bin)) arm.first.push_back(s);
    // A fixture site that needs a build counts as wrongly flagged only in integration code;
    // fixture sites of other kinds are left out.
    for (const BinSite& s : needs_build)
        if (is_fixture(s.bin) && s.kind == SiteKind::Integration) arm.second.push_back(s);
    return arm;
}

// The text opens with ")" because it closes the parenthesis that the error message opens before
// the joined fixture list.
constexpr std::string_view kNoFixturesText =
    ") in this tree — it can no longer refute anything, and \"0 wrongly flagged\" would read as a pass. Update SAME_PKG_FIXTURES in crates/quarn/src/binedge to fixtures that exist.\n";

void binedge_report(Ctx& ctx, const Words& words, const Workspace& ws) {
    const BinedgeFlags flags = binedge_flags(words);
    const SiteAudit a = audit_sites(ws, flags.no_prebuilds);
    std::ostream& out = ctx.out;

    // In --sites mode the function prints G rows, then N rows, and returns before the baseline and
    // fixture checks, so no exit_with call is made.
    if (flags.sites) {
        auto row = [&](char tag, const BinSite& s) {
            out << tag << '\t' << escape_controls(s.file) << '\t' << s.line << '\t' << s.bin << '\t'
                << escape_controls(s.owner) << '\t' << consumer_text(s) << '\t' << site_kind_name(s.kind)
                << '\n';
        };
        for (const BinSite& s : a.guaranteed) row('G', s);
        for (const BinSite& s : a.needs_build) row('N', s);
        return;
    }

    out << "bin targets: " << ws.model.bin_owner.size()
        << "   consumer sites: " << a.guaranteed.size() + a.needs_build.size() << '\n';
    out << "  GUARANTEED (same-pkg integration test): " << a.guaranteed.size() << '\n';
    out << "  NEEDS EXPLICIT BUILD:                   " << a.needs_build.size() << '\n';
    out << "  declared prebuilds: ";
    if (a.prebuilds.empty()) out << "(none - negative control)";
    for (size_t i = 0; i < a.prebuilds.size(); ++i) out << (i ? ", " : "") << a.prebuilds[i];
    out << '\n';
    out << "  RED (needs a build, has no prebuild):   " << a.red.size() << '\n';
    for (const BinSite& s : a.red) {
        out << "    " << escape_controls(s.file) << ':' << s.line << "  " << s.bin << " (owned by "
            << escape_controls(s.owner) << ", consumer " << consumer_text(s) << ", " << site_kind_name(s.kind)
            << ")\n";
        out << "        fix: " << escape_controls(prebuild_command(s)) << '\n';
    }

    const std::string baseline_file = join(ws.top, kBaselinePath);
    size_t failures = a.red.size();
    // --write-baseline is checked before --baseline and wins when both are given. Failures drop to
    // zero because the written file now records every red site.
    if (flags.write_baseline) {
        // A link at the baseline's name is replaced, not followed to a file elsewhere.
        stop_unless_inside(ws.top, kBaselinePath);
        if (auto w = write_atomic_text(baseline_file, render_baseline(a.red)); !w)
            stop_with("write baseline", w.error().display());
        out << "\nwrote " << kBaselinePath << " (" << baseline_keys(a.red).size() << " entries)\n";
        failures = 0;
    } else if (flags.baseline) {
        const std::vector<BaselineKey> recorded = parse_baseline(read_lossy(baseline_file));
        const auto [fresh, gone] = baseline_diff(recorded, a.red);
        out << "\nBASELINE (" << kBaselinePath << "): " << recorded.size() << " recorded\n";
        out << "  NEW since the baseline: " << fresh.size() << '\n';
        for (const auto& [file, bin] : fresh)
            out << "    NEW " << escape_controls(file) << "  " << bin << '\n';
        out << "  burned down (recorded, no longer present): " << gone.size() << '\n';
        for (const auto& [file, bin] : gone)
            out << "    GONE " << escape_controls(file) << "  " << escape_controls(bin)
                << "  — prune it: --write-baseline\n";
        // In baseline mode only NEW keys fail. Red sites already recorded, and GONE keys, do not
        // change the exit status.
        failures = fresh.size();
    }

    const auto [classified, flagged] = false_positive_arm(a.guaranteed, a.needs_build);
    out << "\nFALSE-POSITIVE ARM (the same-package fixture sites):\n";
    out << "  classified GUARANTEED: " << classified.size() << "   wrongly flagged: " << flagged.size()
        << '\n';
    for (const BinSite& s : flagged)
        out << "    FALSE POSITIVE " << escape_controls(s.file) << ':' << s.line << ' ' << s.bin << '\n';

    // The report on out is flushed first so it lands before the message on err. This usage exit is
    // checked before failures, so it takes priority over the failure exit.
    if (classified.empty()) {
        out.flush();
        ctx.err << "quarn binedge-check: the false-positive arm recognizes NONE of its fixtures ("
                << joined_fixtures() << kNoFixturesText << std::flush;
        exit_with(ExitCode::Usage);
    }
    if (failures != 0) exit_with(ExitCode::Failure);
}

void binedge_check(Ctx& ctx, const Words& words) {
    // Loads the workspace from the environment, then hands everything to binedge_report, which may
    // end the process itself.
    Workspace ws = load_workspace(ctx.env);
    binedge_report(ctx, words, ws);
}

}  // namespace quarn

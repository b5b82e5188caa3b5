/*
 * Runs cargo metadata for a workspace and collects its bin targets as (package, bin) pairs. It
 * finds bin names declared by more than one distinct package and reports each such name with its
 * packages. The check runs check_bin_names_at, then workspace_bins_at, then bins_from_metadata,
 * then duplicate_bins. Any failure writes one report to ctx.err and ends the run with exit code 1.
 */
#include "quarn/src/binnames.hpp"

#include <algorithm>
#include <map>
#include <ostream>

#include "base/io.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "json/src/document.hpp"
#include "quarn/src/build_info.hpp"
#include "quarn/src/cargo_metadata.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {}  // namespace

Result<std::vector<BinTarget>, std::string> bins_from_metadata(std::string_view metadata) {
    auto doc = json::parse_document(metadata);
    if (!doc) return Err{"cargo metadata JSON: " + doc.error().display()};
    std::vector<BinTarget> bins;
    for (const json::Node& package : array_or_empty(doc->root().find("packages"))) {
        const json::Node* name = package.find("name");
        // A package without a string name still contributes its bins, under an empty package name.
        const auto package_name = name ? name->as_string() : std::nullopt;
        for (const json::Node& target : array_or_empty(package.find("targets"))) {
            const json::Node* target_name = target.find("name");
            // Targets that are not bins, or have no string name, are skipped rather than reported
            // as errors.
            if (!target_is_bin(target) || !target_name || !target_name->is_string()) continue;
            bins.push_back({std::string(package_name.value_or("")), std::string(*target_name->as_string())});
        }
    }
    return bins;
}

Result<std::vector<BinTarget>, std::string> workspace_bins_at(const Ctx& ctx, std::string_view cargo,
                                                              const std::string& root) {
    // A path with a slash is started as given; the recorded cargo is never looked up on PATH.
    std::string program(cargo);
    // A bare name such as "cargo" becomes "./cargo", so only a name that already holds a slash is
    // passed on unchanged.
    if (program.find('/') == std::string::npos) program = "./" + program;
    Outcome o = run_cargo_metadata(ctx.env, std::move(program), root);
    if (!o.started()) return Err{"cargo metadata did not run: " + o.start_error().display()};
    // The child started but did not succeed; the message is built from its captured output.
    if (!o.success()) return Err{cargo_metadata_failed(o)};
    return bins_from_metadata(o.out);
}

Result<std::vector<BinTarget>, std::string> workspace_bins(const Ctx& ctx, const std::string& root) {
    return workspace_bins_at(ctx, recorded_cargo(), root);
}

std::vector<DuplicateBin> duplicate_bins(const std::vector<BinTarget>& bins) {
    // std::map over std::string compares unsigned bytes: entries come out in byte order.
    std::map<std::string, std::vector<std::string>> by_name;
    // One package listing the same bin twice gives ["a","a"] here. That passes the size test
    // below, but std::unique leaves only ["a"], so it is not reported.
    for (const BinTarget& b : bins) by_name[b.bin].push_back(b.package);
    std::vector<DuplicateBin> out;
    for (auto& [bin, packages] : by_name) {
        if (packages.size() < 2) continue;
        std::sort(packages.begin(), packages.end());
        packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
        if (packages.size() > 1) out.push_back({bin, std::move(packages)});
    }
    return out;
}

constexpr std::string_view kNoBinsText =
    "quarn check: FAILED — cargo enumerated no bin targets. That is a fault in the instrument, not a clean workspace, and a silent pass here would certify nothing.\n";

void check_bin_names_at(Ctx& ctx, std::string_view cargo, const std::string& root) {
    auto fail = [&](const std::string& report) {
        ctx.err << report << std::flush;
        // The report is flushed before the exit so that it is written out in full.
        exit_with(ExitCode::Failure);
    };
    auto bins = workspace_bins_at(ctx, cargo, root);
    if (!bins) fail("quarn check: FAILED — could not enumerate bin targets: " + bins.error() + "\n");
    // An empty list fails the check, so that a metadata run that finds nothing cannot pass.
    if (bins->empty()) {
        fail(std::string(kNoBinsText));
    }
    auto dups = duplicate_bins(*bins);
    // With no duplicates the check returns without writing anything.
    if (dups.empty()) return;
    std::string report = "quarn check: FAILED — duplicate bin name(s) across workspace packages\n";
    for (const DuplicateBin& d : dups) {
        // Names as cargo decoded them from the manifests: a JSON escape can carry a control character.
        report += "  " + escape_controls(d.bin) + " declared by: ";
        for (size_t i = 0; i < d.packages.size(); ++i)
            report += (i ? ", " : "") + escape_controls(d.packages[i]);
        report += "\n";
    }
    report +=
        "  Same-named bins share one `target/<profile>/` output filename and clobber each other; a CARGO_BIN_EXE_* lookup then resolves to whichever built last.\n";
    fail(report);
}

void check_bin_names(Ctx& ctx) {
    check_bin_names_at(ctx, recorded_cargo(), ctx.repo_root());
}

}  // namespace quarn

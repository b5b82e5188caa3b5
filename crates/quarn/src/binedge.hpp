// binedge-check: every place a Rust source runs one of the workspace's bin targets, sorted into sites
// cargo guarantees (an integration test of the bin's own package) and sites that rely on a CI step
// building the bin explicitly. A needs-build site with no such step in any CI file is RED.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"
#include "quarn/src/workspace_model.hpp"

namespace quarn {

// Bins of same-package fixtures that must come out guaranteed; if none does, the classification has
// lost its means to show a false positive.
inline constexpr std::array<std::string_view, 4> SAME_PKG_FIXTURES = {
    "translate_proof_fixture", "git_fixture", "gh_fixture", "post_step_fixture"};

// The baseline file below the work tree's top level.
inline constexpr std::string_view kBaselinePath = "crates/quarn/binedge-baseline.tsv";

// (file, bin): a baseline key; line numbers churn and are not part of it.
using BaselineKey = std::pair<std::string, std::string>;

struct BinedgeFlags {
    bool no_prebuilds = false;
    bool sites = false;
    bool baseline = false;
    bool write_baseline = false;
};
BinedgeFlags binedge_flags(const Words& words);

struct SiteAudit {
    std::vector<BinSite> guaranteed;
    std::vector<BinSite> needs_build;
    std::vector<std::string> prebuilds;  // sorted by bytes
    std::vector<BinSite> red;            // needs-build sites whose bin no CI file builds
};

// Reads the CI files (unless `no_prebuilds`) and the Rust sources of the workspace.
SiteAudit audit_sites(const Workspace& ws, bool no_prebuilds);

bool is_guaranteed(const BinSite& site);
// "cargo build -p {owner} --bin {bin}".
std::string prebuild_command(const BinSite& site);

// The keys of `sites`, sorted (file, then bin) without repeats.
std::vector<BaselineKey> baseline_keys(const std::vector<BinSite>& sites);
// The six header lines (400 bytes), then "{file}\t{bin}\n" per key of `red`.
std::string render_baseline(const std::vector<BinSite>& red);
std::vector<BaselineKey> parse_baseline(std::string_view text);
// (NEW keys in current order, GONE keys in recorded order).
std::pair<std::vector<BaselineKey>, std::vector<BaselineKey>> baseline_diff(
    const std::vector<BaselineKey>& recorded, const std::vector<BinSite>& red);
// (fixture sites classified guaranteed, fixture sites in integration code wrongly needing a build).
std::pair<std::vector<BinSite>, std::vector<BinSite>> false_positive_arm(
    const std::vector<BinSite>& guaranteed, const std::vector<BinSite>& needs_build);

// The report on a loaded workspace: writes stdout, may write the baseline file, and ends with exit 1
// (RED or NEW) or 2 (no fixture classified) through Exit; returns for exit 0.
void binedge_report(Ctx& ctx, const Words& words, const Workspace& ws);

}  // namespace quarn

// binedge-check's pure parts (baseline file, diff, false-positive arm) and its report over a
// workspace laid out in a temporary folder, run in-process.
#include <gtest/gtest.h>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "quarn/src/binedge.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;
using Keys = std::vector<BaselineKey>;

// The EM bytes are spliced into the expected header, GONE line and no-fixture message, so those
// comparisons need the same bytes the check emits.
#define EM "\xE2\x80\x94"

// kHeader is the exact text render_baseline writes before any key; render, write and read tests
// compare whole strings against it, so a wording change must be made here as well.
const std::string kHeader =
    "# Fixture-bin consumer sites that are RED today and accepted as such.\n"
    "# Regenerate with `cargo run -p quarn -- binedge-check --write-baseline`.\n"
    "# `--baseline` exits 0 against this set and reds only on a NEW entry, so\n"
    "# this file is a BURN-DOWN list: shrinking it is the work, and a GONE\n"
    "# line in the check's output is the cue to prune one.\n"
    "# Keyed `<file>\\t<bin>` " EM " not line numbers, which churn.\n";

BinSite site(std::string file, std::string bin, size_t line = 1, SiteKind kind = SiteKind::Integration,
             std::optional<std::string> consumer = "app", std::string owner = "tools") {
    return BinSite{std::move(file), std::move(bin), std::move(owner), std::move(consumer), line, kind};
}

TEST(Baseline, RenderHeaderAndKeys) {
    EXPECT_EQ(kHeader.size(), 400u);
    EXPECT_EQ(render_baseline({}), kHeader);
    EXPECT_EQ(render_baseline(
                  {site("b.rs", "x", 9), site("a.rs", "y"), site("a.rs", "x", 3), site("a.rs", "x", 7)}),
              kHeader + "a.rs\tx\na.rs\ty\nb.rs\tx\n");
}

TEST(Baseline, Parse) {
    // Traced: the CRLF is stripped, the blank line and the indented "# c" line are skipped, "no
    // tab here" is dropped, "  a.rs \t y  " trims to a.rs/y, and the repeated b.rs/x is kept once
    // in sorted output.
    EXPECT_EQ(parse_baseline(kHeader + "b.rs\tx\r\n\n  # c\tx\nno tab here\n  a.rs \t y  \nb.rs\tx\nz\t\n"),
              (Keys{{"a.rs", "y"}, {"b.rs", "x"}}));  // "z\t" loses its tab to the trim
    EXPECT_EQ(parse_baseline(""), Keys{});
    // Only the first tab splits a line, so later tabs stay inside the bin.
    EXPECT_EQ(parse_baseline("a\tb\tc"), (Keys{{"a", "b\tc"}}));
}

TEST(Baseline, Diff) {
    Keys recorded = {{"a.rs", "x"}, {"c.rs", "x"}, {"b.rs", "x"}};
    // fresh holds current keys not recorded (a.rs/z, d.rs/x) and gone holds recorded keys not
    // current (a.rs/x, c.rs/x), both sorted; b.rs/x is in both inputs and so in neither output.
    auto [fresh, gone] = baseline_diff(recorded, {site("d.rs", "x"), site("b.rs", "x"), site("a.rs", "z")});
    EXPECT_EQ(fresh, (Keys{{"a.rs", "z"}, {"d.rs", "x"}}));
    EXPECT_EQ(gone, (Keys{{"a.rs", "x"}, {"c.rs", "x"}}));
}

// The arm considers fixture bins only: the same-package probe site is left out of classified, and
// among needs only the other-package git_fixture site is flagged, not the gh_fixture unit site or
// the probe site.
TEST(FalsePositiveArm, FixturesOnly) {
    std::vector<BinSite> guaranteed = {site("t/tests/a.rs", "gh_fixture", 1, SiteKind::Integration, "tools"),
                                       site("t/tests/a.rs", "probe", 2, SiteKind::Integration, "tools")};
    std::vector<BinSite> needs = {site("app/tests/a.rs", "git_fixture"),
                                  site("tools/src/lib.rs", "gh_fixture", 4, SiteKind::Unit, "tools"),
                                  site("app/tests/b.rs", "probe")};
    auto [classified, flagged] = false_positive_arm(guaranteed, needs);
    EXPECT_EQ(classified, std::vector<BinSite>{guaranteed[0]});
    EXPECT_EQ(flagged, std::vector<BinSite>{needs[0]});
    // A site is guaranteed here only when it is an integration test whose consumer equals the
    // owner; a unit site or one with no consumer fails.
    EXPECT_TRUE(is_guaranteed(guaranteed[0]));
    EXPECT_FALSE(is_guaranteed(site("tools/src/lib.rs", "probe", 1, SiteKind::Unit, "tools")));
    EXPECT_FALSE(is_guaranteed(site("x/tests/a.rs", "probe", 1, SiteKind::Integration, std::nullopt)));
    // The fix command is built from the site's owner package and bin name.
    EXPECT_EQ(prebuild_command(needs[2]), "cargo build -p tools --bin probe");
}

// The report over files in a temporary folder; the model is given, so no process runs.
using Report = testing::HandlerRun;

// Each test gets a fresh temporary folder and workspace. add writes a file and registers it in
// ws.files, whereas t.write alone only changes content, which later steps use to edit or empty a
// registered file.
class BinedgeReport : public ::testing::Test {
  protected:
    TempDir t;
    Workspace ws;

    void SetUp() override {
        ws.top = t.path();
        // The model is given here, so the report resolves owners and package folders without
        // running cargo.
        ws.model.bin_owner = {{"gh_fixture", "tools"}, {"probe", "tools"}};
        ws.model.package_dir = {{"app", "app"}, {"tools", "tools"}};
        add("tools/tests/it.rs", "fn t() { fixture_bin(\"gh_fixture\"); }\n");
        add("app/tests/a.rs",
            "\n\nlet p = env!(\"CARGO_BIN_EXE_probe\");\nlet q = env!(\"CARGO_BIN_EXE_nobody\");\n");
        add("app/src/lib.rs", "// sibling_bin(\"probe\")\nsibling_bin(\"probe\")\n");
        add("tools/src/lib.rs", "format!(\"probe{}\", x)\n");
        // README.md yields no site, as the four-site summary shows.
        add("README.md", "CARGO_BIN_EXE_probe\n");
    }
    void add(const std::string& rel, const std::string& text) {
        t.write(rel, text);
        ws.files.push_back(rel);
    }
    Report run(const Words& words) {
        return testing::run_handler([&](Ctx& c) { binedge_report(c, words, ws); });
    }
};

// "bin targets: 2" matches the two entries in bin_owner.
const std::string kSummaryHead =
    "bin targets: 2   consumer sites: 4\n"
    "  GUARANTEED (same-pkg integration test): 1\n"
    "  NEEDS EXPLICIT BUILD:                   3\n";
const std::string kRedRows =
    "    app/tests/a.rs:3  probe (owned by tools, consumer app, integration)\n"
    "        fix: cargo build -p tools --bin probe\n"
    "    app/src/lib.rs:2  probe (owned by tools, consumer app, unit)\n"
    "        fix: cargo build -p tools --bin probe\n"
    "    tools/src/lib.rs:1  probe (owned by tools, consumer tools, unit)\n"
    "        fix: cargo build -p tools --bin probe\n";
const std::string kArm =
    "\nFALSE-POSITIVE ARM (the same-package fixture sites):\n"
    "  classified GUARANTEED: 1   wrongly flagged: 0\n";

// An unknown word does not stop the run: with no prebuild declared, all three NEEDS sites are red,
// exit code 1, and nothing goes to stderr.
TEST_F(BinedgeReport, RedWithoutPrebuildGreenWithIt) {
    Report r = run({"--misspelt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kSummaryHead + "  declared prebuilds: (none - negative control)\n" +
                         "  RED (needs a build, has no prebuild):   3\n" + kRedRows + kArm);
    EXPECT_EQ(r.err, "");

    // A cargo build line in any file counts as a declared prebuild whatever its package; the list
    // prints sorted, and probe covering every red site gives exit 0.
    add(".github/workflows/ci.yml", "      - run: cargo build -p tools --bin probe\n");
    add(".github/build.sh", "cargo build -p x --bin other\n");
    r = run({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kSummaryHead + "  declared prebuilds: other, probe\n" +
                         "  RED (needs a build, has no prebuild):   0\n" + kArm);

    // --no-prebuilds ignores the declared builds, restoring the negative control.
    r = run({"--no-prebuilds"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kSummaryHead + "  declared prebuilds: (none - negative control)\n" +
                         "  RED (needs a build, has no prebuild):   3\n" + kRedRows + kArm);
}

TEST_F(BinedgeReport, SitesOnly) {
    // --sites prints one tab-separated row per site (G or N, file, line, bin, owner, consumer,
    // kind) in place of the summary.
    Report r = run({"--baseline", "--sites"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "G\ttools/tests/it.rs\t1\tgh_fixture\ttools\ttools\tintegration\n"
              "N\tapp/tests/a.rs\t3\tprobe\ttools\tapp\tintegration\n"
              "N\tapp/src/lib.rs\t2\tprobe\ttools\tapp\tunit\n"
              "N\ttools/src/lib.rs\t1\tprobe\ttools\ttools\tunit\n");
}

TEST_F(BinedgeReport, BaselineCycle) {
    // Creating crates/quarn gives the baseline file a folder; with no file yet, 0 keys are
    // recorded and all three red keys are NEW, so the run fails.
    t.write("crates/quarn/.keep", "");
    Report r = run({"--baseline"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.substr(r.out.find("\nBASELINE")),
              "\nBASELINE (crates/quarn/binedge-baseline.tsv): 0 recorded\n"
              "  NEW since the baseline: 3\n"
              "    NEW app/src/lib.rs  probe\n"
              "    NEW app/tests/a.rs  probe\n"
              "    NEW tools/src/lib.rs  probe\n"
              "  burned down (recorded, no longer present): 0\n" +
                  kArm);

    // Writing records the three current keys in sorted order under kHeader and exits 0.
    r = run({"--baseline", "--write-baseline"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(r.out.find("\nwrote")),
              "\nwrote crates/quarn/binedge-baseline.tsv (3 entries)\n" + kArm);
    EXPECT_EQ(testing::read_file(t / "crates/quarn/binedge-baseline.tsv"),
              kHeader + "app/src/lib.rs\tprobe\napp/tests/a.rs\tprobe\ntools/src/lib.rs\tprobe\n");

    // A site moved to another line is no NEW key; a fixed one is GONE.
    t.write("app/tests/a.rs",
            "\nlet p = env!(\"CARGO_BIN_EXE_probe\");\nlet p = env!(\"CARGO_BIN_EXE_probe\");\n");
    t.write("tools/src/lib.rs", "");
    r = run({"--baseline"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(r.out.find("\nBASELINE")),
              "\nBASELINE (crates/quarn/binedge-baseline.tsv): 3 recorded\n"
              "  NEW since the baseline: 0\n"
              "  burned down (recorded, no longer present): 1\n"
              "    GONE tools/src/lib.rs  probe  " EM " prune it: --write-baseline\n" +
                  kArm);
}

// Without the crates/quarn folder the write fails and the run stops with code 101; os_text picks
// the platform's wording of the error.
TEST_F(BinedgeReport, WriteBaselineWithoutItsFolderStops) {
    Report r = run({"--write-baseline"});
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.message, "write baseline: " + testing::os_text("No such file or directory (os error 2)",
                                                               testing::kWinPathNotFound));
}

TEST_F(BinedgeReport, NoFixtureRecognised) {
    const std::string kNoFixture =
        "quarn binedge-check: the false-positive arm recognizes NONE of its fixtures "
        "(translate_proof_fixture, "
        "git_fixture, gh_fixture, post_step_fixture) in this tree " EM
        " it can no longer refute anything, and \"0 wrongly flagged\" would read as a pass. Update "
        "SAME_PKG_FIXTURES "
        "in crates/quarn/src/binedge to fixtures that exist.\n";
    // The fixture consumed by another package's test is flagged, by its own unit code neither.
    t.write("tools/tests/it.rs", "");
    add("app/tests/b.rs", "fixture_bin(\"gh_fixture\")\n");
    add("tools/src/fx.rs", "fixture_bin(\"gh_fixture\")\n");
    t.write("crates/quarn/.keep", "");
    // The run exits 2 with the message on stderr, yet the baseline is still written, as the final
    // check shows.
    Report r = run({"--write-baseline"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out.substr(r.out.find("\nFALSE")),
              "\nFALSE-POSITIVE ARM (the same-package fixture sites):\n"
              "  classified GUARANTEED: 0   wrongly flagged: 1\n"
              "    FALSE POSITIVE app/tests/b.rs:1 gh_fixture\n");
    EXPECT_EQ(r.err, kNoFixture);
    EXPECT_TRUE(testing::read_file(t / "crates/quarn/binedge-baseline.tsv").starts_with(kHeader));
}

TEST_F(BinedgeReport, ControlCharactersInPathsAreEscaped) {
    if (kNativePathStyle == PathStyle::Windows)
        GTEST_SKIP() << "Windows file names cannot hold control characters";
    add("app/tests/a\tb\x1b.rs", "CARGO_BIN_EXE_probe\n");
    Report r = run({"--sites"});
    EXPECT_NE(r.out.find("N\tapp/tests/a\\tb\\u{1b}.rs\t1\tprobe\ttools\tapp\tintegration\n"),
              std::string::npos);
}

}  // namespace
}  // namespace quarn

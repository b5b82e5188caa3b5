// Inputs large enough that answering a question by scanning every earlier item again (a list
// searched once per item, a file re-read once per module) would take many minutes: each case here
// finishes in seconds only when the work grows in step with its input. CTest's own time-out ends a
// run that does not.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "quarn/src/binedge.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/perjob_map.hpp"
#include "quarn/src/pick_audit.hpp"
#include "quarn/src/testconfig.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"
#include "vek-poolguard/src/pools.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::TempDir;

std::string numbered(std::string_view prefix, size_t i) {
    return std::string(prefix) + std::to_string(i);
}

TEST(CountScale, BinedgeCollectsManyDistinctPrebuilds) {
    constexpr size_t kBins = 400'000;
    TempDir t;
    std::string ci;
    for (size_t i = 0; i < kBins; ++i) ci += "cargo build -p tools --bin " + numbered("b", i) + "\n";
    t.write(".github/ci.sh", ci);
    t.write(".github/again.sh", ci);
    Workspace ws{t.path(), {}, {".github/ci.sh", ".github/again.sh"}};
    const SiteAudit a = audit_sites(ws, false);
    ASSERT_EQ(a.prebuilds.size(), kBins);
    EXPECT_EQ(a.prebuilds.front(), "b0");
    EXPECT_EQ(a.prebuilds.back(), "b99999");
}

TEST(CountScale, PoolLinkCountsAgainstManyLinks) {
    constexpr size_t kFolders = 400'000;
    // Paths that do not exist: the counts come from the links' texts alone, as for dangling links.
    const std::string base = "/quarn-scale-none/";
    std::vector<std::string> folders;
    std::vector<poolguard::LinkRecord> links;
    for (size_t i = 0; i < kFolders; ++i) {
        folders.push_back(numbered(base + "p", i));
        links.push_back({numbered(base + "l", i), numbered(base + "P", kFolders - 1 - i) + "/"});
    }
    links.push_back({base + "again", base + "p7"});
    auto counts = poolguard::link_counts(folders, links);
    ASSERT_EQ(counts.size(), kFolders);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[7], 2u);
    EXPECT_EQ(counts[kFolders - 1], 1u);
}

TEST(CountScale, HeavyValuesOfManyTokens) {
    constexpr size_t kTokens = 400'000;
    std::string ours, theirs;
    for (size_t i = 0; i < kTokens; ++i) {
        ours += numbered("test(t", i) + ") | ";
        theirs += numbered("test(t", kTokens - 1 - i) + ") | ";
    }
    ours += "test(only_ours)";
    EXPECT_EQ(tokens_only_in(ours, theirs), std::vector<std::string>{"only_ours"});
    EXPECT_EQ(tokens_only_in(theirs, ours), std::vector<std::string>{});
}

TEST(CountScale, ManyMirroredOverrides) {
    constexpr size_t kOverrides = 400'000;
    std::string config;
    for (size_t i = 0; i < kOverrides; ++i)
        config += "[[profile.default.overrides]]\nfilter = '" + numbered("test(t", i) + ")'\n";
    for (size_t i = kOverrides; i-- > 1;)
        config += "[[profile.ci-windows.overrides]]\nfilter = '" + numbered("test(t", i) + ")'\n";
    EXPECT_EQ(unmirrored_overrides(config), std::vector<std::string>{"test(t0)"});
}

TEST(CountScale, BrokerModulesAgainstOneLongFilterLine) {
    constexpr size_t kModules = 20'000, kOtherTokens = 400'000;
    TempDir t;
    std::string filter = "filter = 'test(/::tests/)";
    for (size_t i = 0; i < kOtherTokens; ++i) filter += numbered(" | test(other", i) + ")";
    for (size_t i = 0; i < kModules; ++i) {
        filter += numbered(" | test(/m", i) + "::tests/)";
        t.write(numbered("crates/a/src/m", i) + ".rs", "fn f() {}\nmod tests {\n    Broker::bind(x);\n}\n");
    }
    t.write(".config/nextest.toml", "[test-groups]\n" + filter + "'\n");
    auto r = testing::run_handler(check_broker_tests, {}, t.path());
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 500);
}

// One package with many integration tests among many packages, and a job that runs the package's
// tests many times: the owner of each test file and the bins of each run are looked up, not searched.
TEST(CountScale, PerjobManyPackagesTestsAndRuns) {
    constexpr size_t kCount = 100'000;
    TempDir t;
    Workspace ws{t.path(), {}, {}};
    ws.model.bin_owner = {{"probe", "tools"}};
    for (size_t i = 0; i < kCount; ++i) ws.model.package_dir[numbered("p", i)] = numbered("crates/p", i);
    ws.model.package_dir["tools"] = "crates/tools";
    // Only the first test is on disk; the others read as empty sources.
    t.write("crates/p7/tests/t0.rs", "fn t() { env!(\"CARGO_BIN_EXE_probe\"); }\n");
    for (size_t i = 0; i < kCount; ++i) ws.files.push_back(numbered("crates/p7/tests/t", i) + ".rs");
    const TestModel tests = test_model(ws);
    WorkflowJob job{"j", std::vector<std::string>(kCount, "cargo test -p p7")};
    const auto rows = job_rows("ci.yml", job, tests);
    ASSERT_EQ(rows.size(), kCount);
    EXPECT_EQ(rows.back(),
              (PerjobRow{"ci.yml", "j", "cargo test -p p7", {"probe"}, {"probe"}, JobClass::None}));
}

// A fake git that lists n picks and, for the lane range, two lane commits for each pick's subject.
TEST(CountScale, PickAuditLooksUpLaneSubjects) {
    constexpr size_t kPicks = 400'000;
    TempDir t;
    std::string picks, lanes;
    for (size_t i = 0; i < kPicks; ++i) {
        picks += numbered("commit p", i) + numbered("\np", i) + numbered("\x1fsubject ", i) + "\n";
        for (const char* copy : {"a", "b"})
            lanes += numbered("commit l", i) + copy + numbered("\nl", i) + copy +
                     numbered("\x1fsubject ", i) + "\n";
    }
    t.write("picks.txt", picks);
    t.write("lanes.txt", lanes);
    FakeBin bin(t / "bin");
    bin.add("git", "for a; do last=$a; done\ncase $last in\n  *..picks) cat '" + t / "picks.txt" +
                       "' ;;\n  *..lanes) cat '" + t / "lanes.txt" + "' ;;\n  *) exit 1 ;;\nesac\n");
    const Env env = Env::from({{"PATH", bin.path_value()}});
    auto records = audit_picks(env, t.path(), "base..picks", {"base..lanes"}, {});
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), kPicks);
    const auto* last = std::get_if<Ambiguous>(&records->back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->candidates, 2u);
}

// Each --pair names its pick by a revision that only git can resolve: it is resolved once, not
// once for every pick. With n picks and n pairs: two rev-lists, n rev-parses, and per pick the
// lane's log and two shows.
TEST(CountScale, PickAuditResolvesEachPairOnce) {
    constexpr size_t kPairs = 40;
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add_logger(
        "git",
        "shift 2\ncmd=$1\nfor a; do last=$a; done\ncase $cmd in\n"
        "  rev-list) case $last in *..picks) i=0; while [ $i -lt " +
            std::to_string(kPairs) +
            " ]; do printf 'commit p%s\\np%s\\037pick %s\\n' $i $i $i; i=$((i+1)); done ;; esac ;;\n"
            "  rev-parse) echo --end-of-options; r=${last%'^{commit}'}; echo \"p${r#pick}\" ;;\n"
            "  log) printf 'l%s\\037lane %s\\n' \"${last#lane}\" \"${last#lane}\" ;;\n"
            "  show) printf '+x\\n' ;;\n"
            "esac\n");
    std::vector<PickPair> pairs;
    for (size_t i = 0; i < kPairs; ++i) pairs.emplace_back(numbered("lane", i), numbered("pick", i));
    const Env env = Env::from({{"PATH", bin.path_value()}});
    auto records = audit_picks(env, t.path(), "base..picks", {"base..lanes"}, pairs);
    ASSERT_TRUE(records) << records.error();
    ASSERT_EQ(records->size(), kPairs);
    for (const PickRecord& r : *records) {
        const auto* paired = std::get_if<Paired>(&r);
        ASSERT_NE(paired, nullptr);
        EXPECT_EQ(paired->fidelity, Fidelity::Match);
        EXPECT_EQ(paired->lane.sha, "l" + paired->pick.sha.substr(1));
    }
    const std::string log = bin.log("git");
    size_t calls = 0;
    for (size_t at = log.find("--- call"); at != std::string::npos; at = log.find("--- call", at + 1))
        ++calls;
    EXPECT_EQ(calls, 2 + kPairs + 3 * kPairs);
}

TEST(CountScale, ConvergeRosterAgainstManyTombstones) {
    constexpr size_t kMembers = 160'000;
    TempDir t;
    std::string members, tombstones;
    for (size_t i = 0; i < kMembers; ++i) {
        const std::string key = pad_left(std::to_string(i), 64);
        const std::string sep = i ? "," : "";
        members += sep + R"({"pubkey_hex":")" + key +
                   R"(","subnet":"lab","label":"","machine_id":"","last_seen":"","lease_epoch":0})";
        tombstones += sep + R"({"pubkey_hex":")" + key + R"(","subnet":"lab","stamp":""})";
    }
    t.write("home/identity/roster.json",
            "{\"members\":[" + members + "],\"tombstones\":[" + tombstones + "]}");
    auto r = testing::run_cli({"debug-converge", "--version", "7", "--home", t / "home"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "no expected nodes (no roster members; use --nodes)\n");
}

}  // namespace
}  // namespace quarn

// Pool walk, sizes and their texts, path comparison, link counting and the reap step.
#include "vek-poolguard/src/pools.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn::poolguard {
namespace {

using testing::make_dir_link;
using testing::make_file_link;
using testing::native;
using testing::TempDir;

const std::string kNoSuchFile = testing::system_error(testing::Provoked::MissingFile).display();
const std::string kNoSuchPath = testing::system_error(testing::Provoked::MissingFolder).display();

TEST(HumanBytes, Table) {
    // Oracle: Python format(x / 1024, '.0f') and friends (round half to even).
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1600, "2 KB"},
        {2560, "2 KB"},
        {3584, "4 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1310720, "1.2 MB"},
        {1073741823, "1024.0 MB"},
        {5368709120, "5.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(human_bytes(n), want) << n;
}

TEST(SamePath, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"//?/C:/X/", "c:\\x", true},
        {"/pools/a///", "/pools/a", true},
        {"/pools/\xC3\x84", "/pools/\xC3\xA4", true},  // Ä, ä
        {"/p/\xC4\xB0", "/p/i\xCC\x87", true},         // İ lower-cases to i + U+0307
        {"/p/\xC4\xB0", "/p/i", false},
        {"/p/\xCE\xA3\xCE\xA3", "/p/\xCF\x83\xCF\x82", true},  // ΣΣ: the final sigma rule
        {"/pools/a", "/pools/b", false},
        {"//?/a", "a", true},
        {"///?/a", "/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(same_path(c.a, c.b), c.same);
    }
    EXPECT_EQ(normalize_path_text("/A\xFF/"), "/a\xEF\xBF\xBD");
}

TEST(FindPoolDirs, DepthTagsAndLinks) {
    TempDir t;
    std::string r = t / "root";
    t.write("root/CACHEDIR.TAG", "x");  // the root is walked whatever it holds
    t.write("root/b/x", "");
    t.write("root/a/1/2/3/4/x", "");  // levels 1-4 are candidates, 5 is not walked
    t.write("root/t/CACHEDIR.TAG", "not a valid tag");
    t.write("root/t/below/x", "");  // hidden by the tag above, valid or not
    t.write("root/d/x", "");
    // dangling, still a tag entry
    if (auto why = make_file_link("/nowhere", r + native("/d/CACHEDIR.TAG")); !why.empty())
        GTEST_SKIP() << why;
    t.write("root/d/below/x", "");
    if (auto why = make_dir_link("../b", r + native("/lnk")); !why.empty()) GTEST_SKIP() << why;
    // a loop, never followed
    if (auto why = make_dir_link(r, r + native("/a/up")); !why.empty()) GTEST_SKIP() << why;
    std::vector<std::string> candidates;
    std::vector<LinkRecord> links;
    find_pool_dirs(r, 0, candidates, links);
    std::vector<std::string> want;
    for (const char* rel : {"/a", "/a/1", "/a/1/2", "/a/1/2/3", "/b", "/d", "/t"})
        want.push_back(r + native(rel));
    EXPECT_EQ(candidates, want);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].path, r + native("/a/up"));
    EXPECT_EQ(links[0].target, r);
    EXPECT_EQ(links[1].path, r + native("/lnk"));
    EXPECT_EQ(links[1].target, testing::kDirLinksHoldFullPaths ? r + native("/b") : std::string("../b"));
}

TEST(LinkCounts, TextOrRealPath) {
    TempDir t;
    t.write("p/one/x", "");
    t.write("p/two/x", "");
    std::string one = t / "p/one", two = t / "p/two";
    std::vector<LinkRecord> links = {
        {t / "l/rel", "../p/one"},           // relative: only its real path matches
        {t / "l/text", "//?/" + one + "/"},  // dangling here, but the text names it
        {t / "l/dangling", t / "p/none"},
        {t / "l/both", one},  // its text and its real path name the folder: one link, counted once
    };
    t.write("l/x", "");
    if (auto why = make_dir_link("../p/one", t / "l/rel"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(make_dir_link("/no/such/target", t / "l/text"), "");
    ASSERT_EQ(make_dir_link(t / "p/none", t / "l/dangling"), "");
    ASSERT_EQ(make_dir_link(one, t / "l/both"), "");
    EXPECT_EQ(link_counts({one, two}, links), (std::vector<size_t>{3, 0}));
    LinkIndex index(links);
    EXPECT_EQ(index.count(one), 3u);
    EXPECT_EQ(index.count(t / "p/one/"), 3u);  // the same folder, written another way
}

TEST(DirSize, CountsFilesNotLinks) {
    TempDir t;
    t.write("s/a", std::string(100, 'a'));
    t.write("s/sub/b", std::string(23, 'b'));
    t.write("outside/big", std::string(5000, 'c'));
    if (auto why = make_dir_link(t / "outside", t / "s/link"); !why.empty()) GTEST_SKIP() << why;
    if (auto why = make_file_link(t / "outside/big", t / "s/flink"); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(dir_size(t / "s"), 123u);
    EXPECT_EQ(dir_size(t / "missing"), 0u);
}

// Reaps `rows` below `root` as a sweep would, with `classify` judging pools met inside them.
std::vector<std::string> reap(const std::string& root, const std::vector<SweepRow>& rows, bool include_owned,
                              const Classifier& classify, uint64_t* reclaimed = nullptr) {
    auto root_dir = platform::DirHandle::open(root);
    LinkIndex links({});
    std::vector<std::string> lines;
    uint64_t got = reap_rows(rows, include_owned, {root, root_dir, links, classify},
                             [&](const std::string& l) { lines.push_back(l); });
    if (reclaimed) *reclaimed = got;
    return lines;
}

// Every pool spent, as the judging of the candidate itself and of any pool met inside it.
SlotVerdict all_spent(const platform::DirHandle&, const std::string&, size_t) {
    return Reclaimable{"r"};
}

// Which folder `path` is now, as the sweep records it when it judges the folder; none when it is gone.
platform::FileIdentity identity_of(const std::string& path) {
    auto dir = platform::DirHandle::open(path);
    if (!dir) return {};
    return dir->stat_self().value().identity();
}

TEST(Reap, SkipsLinksAndVanishedPools) {
    TempDir t;
    t.write("pools/gone-link-target/x", "keep");
    if (auto why = make_dir_link(t / "pools/gone-link-target", t / "pools/now-a-link"); !why.empty())
        GTEST_SKIP() << why;
    t.write("pools/ok/x", "");
    t.write("pools/ok/sub/CACHEDIR.TAG", "not a pool's tag");
    t.write("pools/kept/x", "");
    auto row = [&](std::string name, SlotVerdict v, uint64_t size) {
        return SweepRow{t / name, std::move(v), size, identity_of(t / name), 0};
    };
    std::vector<SweepRow> rows = {
        row("pools/missing", Reclaimable{"r"}, 5),
        row("pools/now-a-link", Reclaimable{"r"}, 6),
        row("pools/in-use", InUse{"l", "r", 1}, 7),
        row("pools/gone/below", Reclaimable{"r"}, 8),
        row("pools/kept", Kept{"k"}, 9),
        row("pools/ok", Reclaimable{"r"}, 2048),
    };
    uint64_t reclaimed = 0;
    EXPECT_EQ(reap(t.path(), rows, false, all_spent, &reclaimed),
              (std::vector<std::string>{
                  "SKIP (unreadable: " + kNoSuchFile + "): " + t / "pools/missing",
                  "SKIP (a link, not a pool): " + t / "pools/now-a-link",
                  "SKIP (changed during the sweep: " + kNoSuchPath + "): " + t / "pools/gone/below",
                  "reaped 2 KB \xE2\x80\x94 " + t / "pools/ok",
              }));
    EXPECT_EQ(reclaimed, 2048u);
    EXPECT_TRUE(is_dir(t / "pools/gone-link-target"));
    EXPECT_TRUE(is_dir(t / "pools/kept"));
    EXPECT_FALSE(exists(t / "pools/ok"));
}

// A folder above the pool that is a link by the time of the reap is never gone through, whatever
// it points at.
TEST(Reap, NeverFollowsALinkAboveThePool) {
    TempDir t;
    t.write("victim/p/data", "precious");
    t.write("root/b/p/x", "");
    if (auto why = make_dir_link(t / "victim", t / "root/a"); !why.empty()) GTEST_SKIP() << why;
    std::vector<SweepRow> rows = {{t / "root/a/p", Reclaimable{"r"}, 1, identity_of(t / "root/a/p"), 0}};
    auto lines = reap(t / "root", rows, false, all_spent);
#ifdef _WIN32
    // The refusal's error is whatever the system reports for a junction opened as no reparse point.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("SKIP (changed during the sweep: ", 0), 0u) << lines[0];
#else
    EXPECT_EQ(lines,
              (std::vector<std::string>{"SKIP (changed during the sweep: Not a directory (os error 20)): " +
                                        t / "root/a/p"}));
#endif
    EXPECT_EQ(testing::read_file(t / "victim/p/data"), "precious");
}

TEST(Reap, KeepsAPoolThatHoldsAPoolInUse) {
    TempDir t;
    t.write("root/outer/CACHEDIR.TAG", "tag");
    t.write("root/outer/a/inner/CACHEDIR.TAG", "tag");
    t.write("root/outer/a/inner/data", "live");
    t.write("root/other/deep/spent/CACHEDIR.TAG", "tag");
    auto classify = [&](const platform::DirHandle&, const std::string& folder, size_t) -> SlotVerdict {
        if (folder == t / native("root/outer/a/inner")) return InUse{"l", "holder pid 1 is live", 1};
        return Reclaimable{"r"};
    };
    std::vector<SweepRow> rows = {
        {t / native("root/outer"), Reclaimable{"r"}, 1, identity_of(t / "root/outer"), 0},
        {t / native("root/other"), Reclaimable{"r"}, 2, identity_of(t / "root/other"), 0}};
    EXPECT_EQ(reap(t / "root", rows, false, classify),
              (std::vector<std::string>{
                  "SKIP (holds a pool in use: " + t / native("root/outer/a/inner") +
                      "): " + t / native("root/outer"),
                  "reaped 2 B \xE2\x80\x94 " + t / native("root/other"),
              }));
    EXPECT_EQ(testing::read_file(t / "root/outer/a/inner/data"), "live");
    EXPECT_FALSE(exists(t / "root/other"));
}

TEST(DirSize, CountsAHardLinkedFileOncePerSweep) {
    TempDir t;
    t.write("a/f", std::string(1000, 'x'));
    t.write("b/g", std::string(10, 'y'));
    ASSERT_TRUE(testing::make_hard_link(t / "a/f", t / "a/f2"));
    ASSERT_TRUE(testing::make_hard_link(t / "a/f", t / "b/f3"));
    SeenFiles seen;
    EXPECT_EQ(dir_size(t / "a", seen), 1000u);
    EXPECT_EQ(dir_size(t / "b", seen), 10u);
    EXPECT_EQ(dir_size(t / "b"), 1010u);  // a sweep of its own
}

TEST(SweepRows, MeasuresInWalkOrderAndTellsEachPoolOnce) {
    TempDir t;
    t.write("a/CACHEDIR.TAG", "");
    t.write("a/f", std::string(1000, 'x'));
    t.write("b/plain", std::string(7, 'z'));  // no tag: not a pool, not measured
    t.write("c/CACHEDIR.TAG", "");
    t.write("c/g", std::string(10, 'y'));
    ASSERT_TRUE(testing::make_hard_link(t / "a/f", t / "c/f2"));  // counted in a, met first
    Classifier classify = [](const platform::DirHandle& slot, const std::string&, size_t) -> SlotVerdict {
        if (slot.stat("CACHEDIR.TAG")) return Reclaimable{"r"};
        return NotASlot{};
    };
    std::vector<std::tuple<size_t, size_t, uint64_t>> told;
    auto rows = sweep_rows(t.path(), classify, nullptr, [&](size_t measured, size_t total, uint64_t bytes) {
        told.emplace_back(measured, total, bytes);
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, t / "a");
    EXPECT_EQ(rows[0].size_bytes, 1000u);
    EXPECT_EQ(rows[1].size_bytes, 10u);
    EXPECT_EQ(told, (std::vector<std::tuple<size_t, size_t, uint64_t>>{{1, 2, 1000}, {2, 2, 1010}}));
}

TEST(RowLines, ControlCharactersStayOnOneLine) {
    SweepRow r{"/p/a\nb", InUse{"lane\x1b[2J", "holder pid 1 is live", 1}, 1023, {}, 0};
    EXPECT_EQ(row_lines(r, true),
              (std::vector<std::string>{"      1023 B  /p/a\\nb",
                                        "              IN USE (lane lane\\u{1b}[2J, advisory holder pid 1) "
                                        "\xE2\x80\x94 holder pid 1 is live"}));
}

}  // namespace
}  // namespace quarn::poolguard

// Pool sizes measured by several threads: the same rows, sizes, order and progress as one thread,
// run after run, with files linked across pools and one pool much bigger than the others.
#include "vek-poolguard/src/measure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/path.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn::poolguard {
namespace {

using testing::TempDir;

// The report of a sweep as the command prints its rows, with every progress call after it.
std::string report(const std::string& root, size_t threads) {
    Classifier classify = [](const platform::DirHandle& slot, const std::string&, size_t) -> SlotVerdict {
        if (slot.stat("CACHEDIR.TAG")) return Reclaimable{"r"};
        return NotASlot{};
    };
    std::string out;
    auto caller = std::this_thread::get_id();
    auto rows = sweep_rows(
        root, classify, nullptr,
        [&](size_t measured, size_t total, uint64_t bytes) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            out += "told " + std::to_string(measured) + "/" + std::to_string(total) + " " +
                   std::to_string(bytes) + "\n";
        },
        threads);
    uint64_t sum = 0;
    for (const auto& row : rows) {
        for (const auto& line : row_lines(row, false)) out += line + "\n";
        out += std::to_string(row.size_bytes) + "\n";
        sum += row.size_bytes;
    }
    return out + "total " + std::to_string(sum) + "\n";
}

TEST(MeasureFolders, AnyNumberOfThreadsGivesWhatOneGives) {
    TempDir t;
    // Twelve pools of a few folders each, their files of distinct sizes so that a byte counted in
    // the wrong pool shows; one pool far bigger and deeper than the rest.
    for (int p = 0; p < 12; ++p) {
        std::string pool = "lane" + std::to_string(p % 3) + "/pool" + std::to_string(p);
        t.write(pool + "/CACHEDIR.TAG", "");
        for (int d = 0; d < 3; ++d)
            for (int f = 0; f < 4; ++f)
                t.write(pool + "/deps" + std::to_string(d) + "/obj" + std::to_string(f),
                        std::string(static_cast<size_t>(p * 100 + d * 10 + f + 1), 'x'));
    }
    std::string big = "lane1/pool4";
    for (int d = 0; d < 40; ++d) {
        std::string deep = big + "/wide" + std::to_string(d);
        for (int level = 0; level < d % 7; ++level) deep += "/n";
        for (int f = 0; f < 20; ++f) t.write(deep + "/o" + std::to_string(f), std::string(1000 + d + f, 'y'));
    }
    // Hard links across pools: each counts in the first pool of the walk that holds one, whichever
    // thread reaches which first; and one linked twice inside a pool counts once there.
    ASSERT_TRUE(testing::make_hard_link(t / "lane2/pool11/deps2/obj3", t / "lane0/pool0/deps0/shared-a"));
    ASSERT_TRUE(testing::make_hard_link(t / "lane2/pool11/deps2/obj3", t / "lane1/pool4/wide39/n/shared-b"));
    ASSERT_TRUE(testing::make_hard_link(t / "lane1/pool4/wide3/n/n/n/o7", t / "lane0/pool9/deps1/again"));
    ASSERT_TRUE(testing::make_hard_link(t / "lane0/pool6/deps0/obj0", t / "lane0/pool6/deps2/twice"));

    std::string one = report(t.path(), 1);
    // pool0: its own 150 bytes and the first link to pool11's obj3, 1124.
    EXPECT_NE(one.find("\n1274\n"), std::string::npos) << one;
    for (size_t threads : {2u, 8u})
        for (int run = 0; run < 5; ++run)
            EXPECT_EQ(report(t.path(), threads), one) << threads << " run " << run;
}

TEST(MeasureFolders, NoFoldersAndFoldersThatCannotBeOpened) {
    TempDir t;
    t.write("a/f", std::string(5, 'x'));
    t.write("b/g/h", std::string(7, 'x'));
    std::vector<std::string> folders{t / "a", t / "missing", t / "b"};
    for (size_t threads : {1u, 4u}) {
        EXPECT_EQ(measure_folders({}, threads), std::vector<uint64_t>{}) << threads;
        EXPECT_EQ(measure_folders(folders, threads), (std::vector<uint64_t>{5, 0, 7})) << threads;
    }
}

TEST(MeasureFolders, AStopThrownByProgressEndsTheThreadsAndReachesTheCaller) {
    TempDir t;
    std::vector<std::string> folders;
    for (int p = 0; p < 20; ++p) {
        for (int f = 0; f < 10; ++f) t.write("p" + std::to_string(p) + "/d" + std::to_string(f) + "/f", "x");
        folders.push_back(t / ("p" + std::to_string(p)));
    }
    for (size_t threads : {1u, 4u}) {
        size_t told = 0;
        auto stop_at_first = [&](size_t, size_t, uint64_t) {
            ++told;
            throw std::runtime_error("stop");
        };
        EXPECT_THROW(measure_folders(folders, threads, stop_at_first), std::runtime_error) << threads;
        EXPECT_EQ(told, 1u) << threads;
    }
}

TEST(MeasuringThreads, OneToSixteen) {
    size_t n = measuring_threads();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 16u);
}

}  // namespace
}  // namespace quarn::poolguard

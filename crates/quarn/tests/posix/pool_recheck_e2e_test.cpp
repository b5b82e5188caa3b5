// pool-sweep --reap against pools that change between their verdict and their removal, through the
// real binary: the folder judged is renamed away and a held pool takes its name, or the orphan is
// claimed again by a live lane. The change is made by a `git` first on PATH, which the sweep calls
// while it judges the held pool, or by a thread that keeps changing the tree while sweeps run.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "base/io.hpp"
#include "base/path.hpp"
#include "path_exchanger.hpp"
#include "quarn/tests/pool_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using pool_fixture::contains;
using pool_fixture::owner_stamp;
using pool_fixture::plant;
using pool_fixture::write_at;
using testing::FakeBin;
using testing::run_program;
using testing::RunResult;

class PoolRecheckE2e : public pool_fixture::ReapFixture {
  protected:
    FakeBin bin{t / "bin"};
    std::string tree = t / "tree";  // the held pool's owner tree, which exists

    void SetUp() override { ASSERT_TRUE(create_dir_all(tree)); }

    // The stamp of a lane held by this test process, which lives for the whole test; with a base, the
    // sweep asks git about the lane.
    std::string live_stamp(bool with_base) const {
        return held_here_stamp(tree, "ci", with_base ? std::string(40, 'a') : "");
    }
    void held(const std::string& pool) const { plant(pool, live_stamp(true), "live data"); }
    // Orphaned: its stamp names an owner tree that is gone.
    void orphan(const std::string& pool) const {
        plant(pool, owner_stamp(t / "gone"), std::string(3000, 'x'));
    }

    // A git that runs `once` on its first call only, and fails like a git that knows no such commit.
    void git_that_first(const std::string& once) const {
        bin.add("git", "mkdir '" + t / "git-ran" + "' 2>/dev/null && { " + once + "; }\nexit 1");
    }
    RunResult reap() const {
        return run_program(QUARN_BIN, {"pool-sweep", "--root", root, "--reap"}, t.path(),
                           testing::clean_env(bin.path_value(), t / "home", t / "tmp"));
    }
};

// The orphan's parent is renamed away after its verdict, and the parent of a held pool of the same
// name takes its place: the path judged reclaimable now leads to the held pool.
TEST_F(PoolRecheckE2e, APoolRenamedIntoAJudgedPathIsNotReaped) {
    orphan(root + "/a/p1");
    held(root + "/b/p1");
    git_that_first("mv '" + root + "/a' '" + root + "/a.old' && mv '" + root + "/b' '" + root + "/a'");
    auto r = reap();
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(exists(t / "git-ran")) << "the sweep never asked git about the held pool";
    EXPECT_TRUE(contains(
        r.out, "\nSKIP (changed during the sweep: not the folder that was judged): " + root + "/a/p1\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nreclaimed 0 B\n")) << r.out;
    EXPECT_EQ(testing::read_file(root + "/a/p1/data"), "live data");
    EXPECT_TRUE(exists(root + "/a/p1/CACHEDIR.TAG"));
    EXPECT_TRUE(exists(root + "/a.old/p1/data"));
}

// The orphan is claimed by a live lane after its verdict, its stamp replaced whole as a claim
// replaces it: the second look at the stamp finds the holder.
TEST_F(PoolRecheckE2e, APoolClaimedAfterItsVerdictIsNotReaped) {
    orphan(root + "/a/p1");
    held(root + "/b/p1");
    ASSERT_TRUE(write_at(t / "claim.json", live_stamp(false)));
    git_that_first("mv -f '" + t / "claim.json" + "' '" + root + "/a/p1/POOL-OWNER.json'");
    auto r = reap();
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(exists(t / "git-ran")) << "the sweep never asked git about the held pool";
    // The report still shows the verdict of the first look.
    EXPECT_TRUE(contains(r.out, root + "/a/p1   [reclaimable]\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nSKIP (IN USE (lane ci, advisory holder pid " + me +
                                    ") " EM " holder pid " + me + " is live): " + root + "/a/p1\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\nreclaimed 0 B\n")) << r.out;
    EXPECT_EQ(testing::read_file(root + "/a/p1/data"), std::string(3000, 'x'));
    EXPECT_EQ(testing::read_file(root + "/b/p1/data"), "live data");
}

// A pool whose tag is gone by the time of the reap is no pool any more: the folder stays.
TEST_F(PoolRecheckE2e, AFolderThatStoppedBeingAPoolIsNotReaped) {
    orphan(root + "/a/p1");
    held(root + "/b/p1");
    git_that_first("rm '" + root + "/a/p1/CACHEDIR.TAG'");
    auto r = reap();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\nSKIP (not a pool): " + root + "/a/p1\n")) << r.out;
    EXPECT_TRUE(exists(root + "/a/p1/data"));
}

// The parents of an orphan and of a held pool of the same name are exchanged over and over while
// sweeps reap: whichever folder a sweep judged, the held pool survives every run.
TEST_F(PoolRecheckE2e, ExchangedParentsNeverCostTheHeldPool) {
    git_that_first("exit 1");  // no git is needed: the holder's liveness decides
    held(root + "/a/p1");
    orphan(root + "/b/p1");
    std::mutex still;  // held by the exchanger for each exchange, so that the checks see a still tree
    testing::PathExchanger exchanger(root + "/a", root + "/b", still);

    int reaped = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int run = 0; run < 40 && std::chrono::steady_clock::now() < until; ++run) {
        auto r = reap();
        ASSERT_EQ(r.code, 0) << r.err;
        reaped += contains(r.out, "\nreaped ") ? 1 : 0;
        std::lock_guard lock(still);
        int live = 0;
        for (const char* parent_name : {"/a", "/b"}) {
            std::string pool = root + parent_name + "/p1";
            if (exists(pool + "/POOL-OWNER.json") &&
                testing::read_file(pool + "/POOL-OWNER.json").find(me) != std::string::npos) {
                ++live;
                ASSERT_EQ(testing::read_file(pool + "/data"), "live data") << "run " << run << ":\n" << r.out;
            } else if (!exists(pool)) {
                orphan(pool);
            }
        }
        ASSERT_EQ(live, 1) << "run " << run << ":\n" << r.out;
    }
    RecordProperty("runs_that_reaped", reaped);
}

}  // namespace
}  // namespace quarn

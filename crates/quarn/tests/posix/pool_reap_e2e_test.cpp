// pool-sweep --reap and the owner stamp against a hostile or unlucky file system, through the real
// binary: folders swapped for links while it runs, mounts and live pools inside an orphaned pool,
// concurrent reapers and claimers, stamps that are links, FIFOs, huge or unreadable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "path_exchanger.hpp"
#include "quarn/tests/pool_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using pool_fixture::contains;
using pool_fixture::kTag;
using pool_fixture::write_at;
using testing::GitRepo;
using testing::run_program;
using testing::RunResult;

class PoolReapE2e : public pool_fixture::ReapFixture {
  protected:
    GitRepo repo{t / "repo"};

    void SetUp() override { repo.commit_file("README", "x\n", "base"); }

    RunResult quarn(std::vector<std::string> args, const std::string& cwd = {}) const {
        return run_program(QUARN_BIN, args, cwd.empty() ? repo.dir() : cwd, repo.env());
    }
    RunResult reap() const { return quarn({"pool-sweep", "--root", root, "--reap"}); }

    // An orphaned pool: tagged, unstamped, no source tree around it and nothing linking to it.
    void orphan(const std::string& path, const std::string& data = "x") const {
        pool_fixture::plant(path, "", data);
    }
    // A pool held by this test process, which is alive for the whole test.
    void held(const std::string& path) const {
        pool_fixture::plant(path, held_here_stamp(t.path(), "live"), "live data");
    }
};

// The parent of an orphaned pool is swapped with a link to another tree's folder holding a pool of
// the same name, over and over while sweeps reap: the other tree's pool must survive every run.
TEST_F(PoolReapE2e, ASwappedParentNeverLeadsOutOfTheRoot) {
    std::string victim = t / "victim";
    orphan(victim + "/p", "precious");
    ASSERT_TRUE(create_dir_all(root + "/a"));
    ASSERT_EQ(::symlink(victim.c_str(), (root + "/swap").c_str()), 0);

    // The swapper takes the lock for each exchange, so that the test can seed pools between runs
    // without itself writing through the link.
    std::mutex seeding;
    testing::PathExchanger swapper(root + "/a", root + "/swap", seeding);
    int reaped = 0;
    for (int run = 0; run < 30; ++run) {
        {
            std::lock_guard lock(seeding);
            for (const char* name : {"a", "swap"}) {
                struct stat st {};
                std::string dir = root + "/" + name;
                if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !exists(dir + "/p"))
                    orphan(dir + "/p");
            }
        }
        auto r = reap();
        EXPECT_EQ(r.code, 0);
        reaped += contains(r.out, "\nreaped ") ? 1 : 0;
        ASSERT_EQ(testing::read_file(victim + "/p/data"), "precious") << "run " << run << ":\n" << r.out;
        ASSERT_TRUE(exists(victim + "/p/CACHEDIR.TAG"));
    }
    RecordProperty("runs_that_reaped", reaped);
}

TEST_F(PoolReapE2e, AMountInsideAPoolIsNeverEntered) {
    orphan(root + "/p");
    ASSERT_TRUE(create_dir_all(root + "/p/m"));
    ASSERT_TRUE(write_at(t / "elsewhere/keep", "mounted data"));
    // In a mount namespace of its own, so that nothing stays mounted whatever happens here.
    auto r =
        run_program("/usr/bin/unshare",
                    {"-m", "sh", "-c", "mount --bind \"$1\" \"$2\" || exit 77; shift 2; exec \"$@\"", "sh",
                     t / "elsewhere", root + "/p/m", QUARN_BIN, "pool-sweep", "--root", root, "--reap"},
                    repo.dir(), repo.env());
    if (r.code == 77 || contains(r.err, "unshare failed")) GTEST_SKIP() << "no bind mounts here: " << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(
        contains(r.out, "FAILED to reap " + root + "/p: a file system is mounted at " + root + "/p/m\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "reclaimed 0 B\n")) << r.out;
    EXPECT_EQ(testing::read_file(t / "elsewhere/keep"), "mounted data");
    // Nothing of the pool was touched either: a later sweep, with the mount gone, still finds it.
    EXPECT_EQ(testing::read_file(root + "/p/data"), "x");
    EXPECT_TRUE(exists(root + "/p/CACHEDIR.TAG"));
}

TEST_F(PoolReapE2e, APoolInUseInsideAnOrphanKeepsBoth) {
    orphan(root + "/outer");
    held(root + "/outer/cache/inner");
    orphan(root + "/spent");
    orphan(root + "/spent/deep/also-spent");
    auto r = reap();
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(
        contains(r.out, "SKIP (holds a pool in use: " + root + "/outer/cache/inner): " + root + "/outer\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "reaped 88 B " EM " " + root + "/spent\n")) << r.out;
    EXPECT_EQ(testing::read_file(root + "/outer/cache/inner/data"), "live data");
    EXPECT_EQ(testing::read_file(root + "/outer/data"), "x");
    EXPECT_FALSE(exists(root + "/spent"));
}

// Two sweeps reaping the same pools at once: each entry is removed by one of them, and whatever the
// other finds gone counts as done, so neither fails and nothing is left behind.
TEST_F(PoolReapE2e, ConcurrentReapsLeaveNoDebris) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        for (int p = 0; p < 4; ++p) {
            std::string pool = root + "/p" + std::to_string(p);
            orphan(pool);
            for (int d = 0; d < 20; ++d)
                for (int f = 0; f < 10; ++f)
                    ASSERT_TRUE(write_at(pool + "/d" + std::to_string(d) + "/f" + std::to_string(f), "z"));
        }
        auto one = std::async(std::launch::async, [&] { return reap(); });
        auto two = std::async(std::launch::async, [&] { return reap(); });
        for (auto* f : {&one, &two}) {
            auto r = f->get();
            EXPECT_EQ(r.code, 0);
            EXPECT_FALSE(contains(r.out, "FAILED")) << r.out;
        }
        auto left = list_dir_sorted(root);
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->empty()) << left->front().name;
    }
}

// Claims rewrite the stamp of a pool held by a live process while sweeps read it: every sweep sees
// a whole stamp, the old one or the new one, and so the live holder.
TEST_F(PoolReapE2e, ASweepNeverSeesAHalfWrittenStamp) {
    std::string pool = repo.dir() + "/pools/p";
    ASSERT_TRUE(write_at(pool + "/CACHEDIR.TAG", kTag));
    ASSERT_EQ(quarn({"pool-claim", "--pool", pool, "--label", "live"}).code, 0);
    std::atomic<bool> stop{false};
    std::thread claimer([&] {
        while (!stop.load()) (void)quarn({"pool-claim", "--pool", pool, "--label", "live"});
    });
    for (int run = 0; run < 150; ++run) {
        auto r = quarn({"pool-sweep", "--root", repo.dir() + "/pools"});
        ASSERT_TRUE(contains(r.out, "IN USE (lane live, advisory holder pid " + me + ")")) << r.out;
    }
    stop = true;
    claimer.join();
    auto left = list_dir_sorted(pool);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 2u);  // the tag and the stamp: no temporary file is left behind
}

TEST_F(PoolReapE2e, AStampThatIsALinkOrFifoIsReplacedNotUsed) {
    std::string pool = repo.dir() + "/pool";
    std::string target = t / "target.json";
    struct Case {
        const char* name;
        std::function<void(const std::string& stamp)> plant;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {"a link, claimed",
         [&](const std::string& s) { ASSERT_EQ(::symlink(target.c_str(), s.c_str()), 0); },
         {"pool-claim", "--pool", pool, "--label", "l"}},
        {"a link, released",
         [&](const std::string& s) { ASSERT_EQ(::symlink(target.c_str(), s.c_str()), 0); },
         {"pool-release", "--pool", pool}},
        {"a FIFO, claimed",
         [](const std::string& s) { ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0); },
         {"pool-claim", "--pool", pool, "--label", "l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            write_whole(target, "{\"owner_tree\": \"/theirs\", \"lane_label\": \"x\", \"holder_pid\": 1}"));
        (void)remove_dir_all(pool);
        ASSERT_TRUE(create_dir_all(pool));
        c.plant(pool + "/POOL-OWNER.json");
        auto r = quarn(c.command);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(testing::read_file(target),
                  "{\"owner_tree\": \"/theirs\", \"lane_label\": \"x\", \"holder_pid\": 1}");
        struct stat st {};
        ASSERT_EQ(::lstat((pool + "/POOL-OWNER.json").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST_F(PoolReapE2e, AnUnreadableStampStopsARelease) {
    std::string pool = t / "pool";
    ASSERT_TRUE(create_dir_all(pool));
    ASSERT_EQ(::mkfifo((pool + "/POOL-OWNER.json").c_str(), 0600), 0);
    auto r = quarn({"pool-release", "--pool", pool});
    EXPECT_EQ(r.code, 101);
    EXPECT_TRUE(r.err.ends_with(":\nread the pool stamp: not a regular file\n")) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat((pool + "/POOL-OWNER.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What the sweeper cannot read or delete, run as a user who owns neither: a stamp of another user
// keeps its pool, and a folder inside that it may not empty fails the reap with the tag still there.
TEST_F(PoolReapE2e, AnotherUsersStampAndFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the sweep as another user";
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
    held(root + "/theirs");
    ASSERT_EQ(::chmod((root + "/theirs/POOL-OWNER.json").c_str(), 0600), 0);
    orphan(root + "/mixed");
    ASSERT_TRUE(write_at(root + "/mixed/root-only/file", "r"));
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((root + "/mixed").c_str(), 65534, 65534), 0);
    auto r = run_program("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", QUARN_BIN, "pool-sweep",
                          "--root", root, "--reap"},
                         "/", repo.env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "IN USE (lane <unreadable stamp>, advisory holder pid 0) " EM
                                " owner stamp cannot be read: Permission denied (os error 13), which counts "
                                "as in use here\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "FAILED to reap " + root + "/mixed: Permission denied (os error 13)\n"))
        << r.out;
    EXPECT_EQ(testing::read_file(root + "/theirs/data"), "live data");
    EXPECT_TRUE(exists(root + "/mixed/CACHEDIR.TAG"));
}

// A stamp far larger than any claim writes is not loaded: its pool counts as in use, and the sweep
// goes on to the other pools.
TEST_F(PoolReapE2e, AHugeStampIsNotLoaded) {
    held(root + "/huge");
    ASSERT_EQ(::truncate((root + "/huge/POOL-OWNER.json").c_str(), 3LL << 30), 0);  // sparse
    orphan(root + "/spent");
    auto r = reap();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out,
                         "IN USE (lane <unreadable stamp>, advisory holder pid 0) " EM
                         " owner stamp cannot be read: larger than 65536 bytes, which counts as in use "
                         "here\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "reaped 44 B " EM " " + root + "/spent\n")) << r.out;
    EXPECT_TRUE(exists(root + "/huge/data"));
}

TEST_F(PoolReapE2e, AHardLinkedFileCountsOnce) {
    orphan(root + "/p", std::string(500, 'x'));
    ASSERT_EQ(::link((root + "/p/data").c_str(), (root + "/p/again").c_str()), 0);
    auto r = quarn({"pool-sweep", "--root", root});
    EXPECT_TRUE(contains(r.out, "\ntotal 543 B across 1 pool(s);")) << r.out;
}

}  // namespace
}  // namespace quarn

// pool-sweep over pools deeper than a process may hold descriptors open, through the real binary
// under a small open-file limit: measured whole, reaped whole, and a folder swapped deep inside
// while it is reaped is never walked into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/io.hpp"
#include "base/path.hpp"
#include "quarn/tests/pool_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using pool_fixture::contains;
using testing::GitRepo;
using testing::run_program;
using testing::RunResult;

constexpr int kLevels = 5000;
constexpr size_t kLevelBytes = 200;
constexpr size_t kBottomBytes = 500000;

bool write_at_fd(int dir, const char* name, size_t bytes) {
    int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string data(bytes, 'x');
    bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return ::close(fd) == 0 && ok;
}

// Nests kLevels folders "d" below the folder `top`, each holding a file "f" of kLevelBytes, the
// deepest also "bottom" of kBottomBytes; one level, `marked`, holds a file "marker" too. Made
// through descriptors: the deepest paths are far longer than the system takes.
void nest(const std::string& top, int marked) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << top;
    for (int level = 1; level <= kLevels; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
        int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(sub, 0) << level;
        fd = sub;
        ASSERT_TRUE(write_at_fd(fd, "f", kLevelBytes)) << level;
        if (level == marked) {
            ASSERT_TRUE(write_at_fd(fd, "marker", 0));
        }
    }
    ASSERT_TRUE(write_at_fd(fd, "bottom", kBottomBytes));
    ::close(fd);
}

// The path of level `level` below `top`.
std::string level_path(std::string path, int level) {
    for (int i = 0; i < level; ++i) path += "/d";
    return path;
}

class PoolDeepE2e : public pool_fixture::ReapFixture {
  protected:
    GitRepo repo{t / "repo"};
    std::string pool = root + "/p";

    void SetUp() override {
        repo.commit_file("README", "x\n", "base");
        pool_fixture::plant(pool, "", "x");
    }

    // pool-sweep with at most 256 files open, as a small limit of a shell or a service would have.
    RunResult sweep(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{
            "-c", "ulimit -n 256 && exec \"$@\"", "sh", QUARN_BIN, "pool-sweep", "--root", root};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program("/bin/sh", args, repo.dir(), repo.env());
    }
};

TEST_F(PoolDeepE2e, APoolDeeperThanTheOpenFileLimitIsMeasuredAndReapedWhole) {
    nest(pool, 0);
    // 1,500,044 bytes: the tag, "x", a file at every level and the big one at the bottom. A walk that
    // gives up on the depth misses the bottom's third of them at least.
    const std::string size = "1.4 MB";

    auto dry = sweep();
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "    " + size + "  " + pool + "   [reclaimable]\n")) << dry.out;

    auto reap = sweep({"--reap"});
    EXPECT_EQ(reap.code, 0) << reap.err;
    EXPECT_TRUE(contains(reap.out, "reaped " + size + " " EM " " + pool + "\n")) << reap.out;
    EXPECT_FALSE(contains(reap.out, "FAILED")) << reap.out;
    EXPECT_FALSE(entry_exists(pool));
}

// Once the reap is well below it, a folder near the top of the pool is renamed away and another
// put in its place by the same name: the reap must not walk into the newcomer on its way back up,
// nor remove it, and says that the pool changed under it.
TEST_F(PoolDeepE2e, AFolderSwappedDuringADeepReapIsNotFollowed) {
    constexpr int kSwapped = 3, kMarked = 300;
    std::string swapped = level_path(pool, kSwapped);
    std::string marker = level_path(pool, kMarked) + "/marker";
    int swapped_during_a_run = 0;
    for (int run = 0; run < 20 && swapped_during_a_run == 0; ++run) {
        if (!entry_exists(pool)) pool_fixture::plant(pool, "", "x");
        std::string away = t / ("away" + std::to_string(run));
        nest(pool, kMarked);
        ASSERT_TRUE(entry_exists(marker));
        std::atomic<bool> done{false}, swapped_now{false};
        // The marker goes when the reap reaches its level, far below the folder swapped.
        std::thread swapper([&] {
            while (!done.load() && entry_exists(marker)) {
            }
            if (done.load()) return;
            if (::rename(swapped.c_str(), away.c_str()) != 0) return;
            if (::mkdir(swapped.c_str(), 0755) == 0 && write_whole(swapped + "/keep", "newcomer"))
                swapped_now = true;
        });
        auto r = sweep({"--reap"});
        done = true;
        swapper.join();
        EXPECT_EQ(r.code, 0) << r.err;
        if (!swapped_now.load()) {
            // The reap ended before the swap: nothing to see in this run.
            continue;
        }
        ++swapped_during_a_run;
        EXPECT_TRUE(contains(r.out, "FAILED to reap " + pool + ": ")) << r.out;
        EXPECT_EQ(testing::read_file(swapped + "/keep"), "newcomer") << r.out;
        // The pool, cut short, still holds its tag: a later sweep finds it again.
        EXPECT_TRUE(entry_exists(pool + "/CACHEDIR.TAG"));
    }
    EXPECT_EQ(swapped_during_a_run, 1) << "no run was slow enough to swap a folder during it";
}

}  // namespace
}  // namespace quarn

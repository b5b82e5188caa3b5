// pool-sweep --reap on Windows against pools that change between their verdict and their removal:
// a stand-in git.exe first on PATH, which the sweep calls while it judges a held pool, renames the
// judged pool's folder away or claims the orphan for a live lane.
#include <gtest/gtest.h>

#include <string>

#include "base/io.hpp"
#include "base/path.hpp"
#include "platform/proc_probe.hpp"
#include "quarn/tests/pool_fixture.hpp"
#include "testsupport/support.hpp"
#include "windows_e2e.hpp"

namespace quarn {
namespace {

using pool_fixture::holder_stamp;
using pool_fixture::owner_stamp;
using pool_fixture::plant;
using testing::native;
using testing::read_file;
using testing::TempDir;

class WindowsPoolRecheck : public ::testing::Test {
  protected:
    TempDir t;
    std::string root = t / native("root");
    const platform::Pid me = platform::current_pid();

    // The stamp of a lane held by this test process; with a base, the sweep asks git about the lane.
    std::string live_stamp(bool with_base) const {
        auto born = platform::process_creation_time(me);
        return holder_stamp(t.path(), "ci", std::to_string(me), std::to_string(born.value_or(0)),
                            with_base ? std::string(40, 'a') : "");
    }
    void SetUp() override {
        plant(t / native("root/a/p1"), owner_stamp(t / "gone"), std::string(3000, 'x'));
        plant(t / native("root/b/p1"), live_stamp(true), "live data");
    }

    // pool-sweep --reap, with a git whose first call makes `moves` ("from|to|...").
    testing::RunResult reap(const std::string& moves) const {
        Env env = windows_e2e::windows_env(t);
        env.set("PATH", std::string(QUARN_FAKE_GIT_DIR) + ";" + std::string(env.get("PATH").value_or("")));
        env.set("FAKE_GIT_MARK", t / "git-ran");
        env.set("FAKE_GIT_FIRST_MOVES", moves);
        return windows_e2e::quarn(QUARN_BIN, {"pool-sweep", "--root", root, "--reap"}, t.path(), env);
    }
};

TEST_F(WindowsPoolRecheck, APoolRenamedIntoAJudgedPathIsNotReaped) {
    std::string a = join(root, "a"), b = join(root, "b");
    auto r = reap(a + "|" + a + ".old|" + b + "|" + a);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(exists(t / native("git-ran/moved"))) << "the stand-in git did not rename the folders\n"
                                                     << r.out;
    EXPECT_NE(
        r.out.find("\nSKIP (changed during the sweep: not the folder that was judged): " + a + "\\p1\n"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(t / native("root/a/p1/data")), "live data");
    EXPECT_TRUE(exists(t / native("root/a.old/p1/data")));
}

TEST_F(WindowsPoolRecheck, APoolClaimedAfterItsVerdictIsNotReaped) {
    std::string claim = t.write("claim.json", live_stamp(false));
    auto r = reap(claim + "|" + t / native("root/a/p1/POOL-OWNER.json"));
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(exists(t / native("git-ran/moved"))) << "the stand-in git did not claim the pool\n" << r.out;
    std::string pid = std::to_string(me);
    EXPECT_NE(r.out.find("\nSKIP (IN USE (lane ci, advisory holder pid " + pid + ") " EM " holder pid " +
                         pid + " is live): " + join(root, "a") + "\\p1\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(t / native("root/a/p1/data")), std::string(3000, 'x'));
    EXPECT_EQ(read_file(t / native("root/b/p1/data")), "live data");
}

}  // namespace
}  // namespace quarn

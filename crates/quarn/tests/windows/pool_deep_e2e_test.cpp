// pool-sweep over a pool hundreds of folders deep, far more than the handles its walk keeps open:
// measured down to its bottom and reaped whole, each folder opened again found as it was. (Under
// Wine no path may be longer than the host system's limit, which bounds the depth of a fixture.)
#include <gtest/gtest.h>

#include <string>

#include "base/io.hpp"
#include "base/path.hpp"
#include "quarn/tests/pool_fixture.hpp"
#include "testsupport/support.hpp"
#include "windows_e2e.hpp"

namespace quarn {
namespace {

using namespace windows_e2e;  // NOLINT(google-build-using-namespace)
using pool_fixture::contains;
using testing::native;
using testing::TempDir;

TEST(WindowsPoolDeep, APoolHundredsOfFoldersDeepIsMeasuredAndReapedWhole) {
    constexpr int kLevels = 300;
    TempDir t;
    std::string pool = t / native("root/p");
    pool_fixture::plant(pool, "", "x");
    std::string bottom = pool;
    for (int i = 0; i < kLevels; ++i) bottom = join(bottom, "d");
    ASSERT_TRUE(create_dir_all(bottom));
    // The tag, "x" and the bottom's file: a walk that gives up on the depth counts 44 B.
    ASSERT_TRUE(write_whole(join(bottom, "f"), std::string(1048576, 'x')));

    auto dry = quarn(QUARN_BIN, {"pool-sweep", "--root", t / "root"}, t.path(), windows_env(t));
    EXPECT_EQ(dry.code, 0) << dry.err;
    EXPECT_TRUE(contains(dry.out, "    1.0 MB  " + pool + "   [reclaimable]\n")) << dry.out;

    auto reap = quarn(QUARN_BIN, {"pool-sweep", "--root", t / "root", "--reap"}, t.path(), windows_env(t));
    EXPECT_EQ(reap.code, 0) << reap.err;
    EXPECT_TRUE(contains(reap.out, "reaped 1.0 MB " EM " " + pool + "\n")) << reap.out;
    EXPECT_FALSE(entry_exists(pool));
}

}  // namespace
}  // namespace quarn

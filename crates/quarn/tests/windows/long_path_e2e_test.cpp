// Trees deeper than the old 260-character limit: the commands measure and report what is there,
// never 0 bytes or the path as they were given it.
#include <gtest/gtest.h>

#include <string>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"
#include "windows_e2e.hpp"

namespace quarn {
namespace {

using namespace windows_e2e;  // NOLINT(google-build-using-namespace)
using testing::TempDir;

// A relative path of some 300 characters, below the test folder.
std::string deep_relative() {
    std::string rel = "deep";
    while (rel.size() < 300) rel = join(rel, "a-folder-name-of-thirty-chars");
    return rel;
}

TEST(WindowsLongPath, PoolSweepCountsThePoolsBytes) {
    TempDir t;
    std::string pools = join(deep_relative(), "pools");
    t.write(pools + "/p/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
    t.write(pools + "/p/target/obj", "12345678");
    ASSERT_GT((t / pools).size(), 300u);
    for (const std::string& root : {pools, t / pools}) {
        SCOPED_TRACE(root);
        auto r = quarn(QUARN_BIN, {"pool-sweep", "--root", root}, t.path(), windows_env(t));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("\ntotal 51 B across 1 pool(s); 51 B reclaimable"), std::string::npos) << r.out;
    }
}

TEST(WindowsLongPath, DiskFloorNamesTheDriveOfADeepRelativePath) {
    TempDir t;
    std::string rel = deep_relative();
    ASSERT_TRUE(create_dir_all(t / rel));
    auto r = quarn(QUARN_BIN, {"disk-floor", "--path", rel, "--floor-gb", "0"}, t.path(), windows_env(t));
    EXPECT_EQ(r.code, 0) << r.err;
    std::string drive = t.path().substr(0, 1) + ":\\";
    EXPECT_TRUE(r.out.starts_with("disk preflight: drive=" + drive + " free_bytes=")) << r.out;
}

}  // namespace
}  // namespace quarn

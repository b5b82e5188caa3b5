#include "quarn/src/rust_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport/support.hpp"

namespace quarn {
namespace {

// Name-byte order folder by folder, every kind of entry named *.rs, links to folders never entered,
// skipped folders and folders named *.rs left out.
TEST(RustFilePaths, WalkOrderEveryKindSkippedFoldersOut) {
    testing::TempDir t;
    t.write("src/b.rs", "");
    t.write("src/a-b/x.rs", "");
    t.write("src/a/x.rs", "");
    t.write("src/a/notes.md", "");
    t.write("src/dir.rs/inner.rs", "");
    t.write("src/target/gen.rs", "");
    t.write("src/lib.rsx", "");
    ASSERT_EQ(::mkfifo((t / "src/pipe.rs").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((t / "src/a").c_str(), (t / "src/link.rs").c_str()), 0);
    ASSERT_EQ(::symlink((t / "src/a").c_str(), (t / "src/linked").c_str()), 0);

    const std::string root = t / "src";
    const std::vector<std::string> all = {root + "/a/x.rs",          root + "/a-b/x.rs", root + "/b.rs",
                                          root + "/dir.rs/inner.rs", root + "/link.rs",  root + "/pipe.rs",
                                          root + "/target/gen.rs"};
    EXPECT_EQ(rust_file_paths(root), all);
    std::vector<std::string> without_target = all;
    without_target.pop_back();
    EXPECT_EQ(rust_file_paths(root, {"target"}), without_target);
    EXPECT_TRUE(rust_file_paths(t / "missing").empty());
}

}  // namespace
}  // namespace quarn

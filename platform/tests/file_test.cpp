#include "platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "testsupport/support.hpp"

namespace quarn::platform {
namespace {

uint32_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PathInfo, StatFollowsALinkAndLstatDoesNot) {
    testing::TempDir t;
    const std::string file = t.write("data", "12345");
    ASSERT_EQ(::symlink(file.c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (t / "dangling").c_str()), 0);
    auto followed = stat_path(t / "link");
    ASSERT_TRUE(followed) << followed.error().display();
    EXPECT_EQ(followed->kind, NodeKind::File);
    EXPECT_EQ(followed->size, 5u);
    auto itself = lstat_path(t / "link");
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->kind, NodeKind::Link);
    EXPECT_EQ(stat_path(t.path())->kind, NodeKind::Dir);
    // A dangling link is there for lstat, missing for stat.
    EXPECT_EQ(lstat_path(t / "dangling")->kind, NodeKind::Link);
    auto gone = stat_path(t / "dangling");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, ENOENT);
    EXPECT_EQ(read_link(t / "dangling"), std::optional<std::string>("missing"));
    EXPECT_EQ(read_link(file), std::nullopt);
}

// Every exclusive creation refuses a name that is taken, a link there (even a dangling one, which
// would otherwise let the creation land wherever the link points) included.
TEST(ExclusiveCreate, RefusesEveryTakenName) {
    testing::TempDir t;
    t.write("file", "x");
    ASSERT_EQ(::mkdir((t / "dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((t / "target").c_str(), (t / "dangling").c_str()), 0);
    for (const char* name : {"file", "dir", "dangling"}) {
        SCOPED_TRACE(name);
        auto file = create_new_file(t / name, 0600);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error().code, EEXIST);
        auto dir = create_private_dir(t / name);
        ASSERT_FALSE(dir);
        EXPECT_EQ(dir.error().code, EEXIST);
        auto link = link_path(t / "file", t / name);
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error().code, EEXIST);
    }
    EXPECT_FALSE(lstat_path(t / "target"));
}

TEST(ExclusiveCreate, PrivateFolderIsOwnerOnlyWhateverTheUmask) {
    testing::TempDir t;
    mode_t old = ::umask(0277);
    auto made = create_private_dir(t / "staging");
    ::umask(old);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(mode_of(t / "staging"), 0700u);
}

TEST(ExclusiveCreate, NewFileIsWrittenSyncedClosedRenamedAndLinked) {
    testing::TempDir t;
    auto fd = create_new_file(t / "tmp", 0640);
    ASSERT_TRUE(fd) << fd.error().display();
    ASSERT_TRUE(write_all_fd(fd->get(), "contents"));
    ASSERT_TRUE(sync_file(*fd));
    ASSERT_TRUE(close_file(std::move(*fd)));
    ASSERT_TRUE(link_path(t / "tmp", t / "both"));
    ASSERT_TRUE(rename_path(t / "tmp", t / "final"));
    EXPECT_EQ(read_bytes(t / "final").value(), "contents");
    EXPECT_EQ(read_bytes(t / "both").value(), "contents");
    EXPECT_FALSE(lstat_path(t / "tmp"));
    auto missing = rename_path(t / "tmp", t / "other");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(TreeSize, CountsHardLinksOnceAndNeverFollowsALink) {
    testing::TempDir t;
    t.write("pool/a/one", std::string(100, 'x'));
    t.write("pool/b/two", std::string(20, 'y'));
    t.write("outside/big", std::string(5000, 'z'));
    ASSERT_EQ(::link((t / "pool/a/one").c_str(), (t / "pool/b/same").c_str()), 0);
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "pool/out").c_str()), 0);
    ASSERT_EQ(::symlink((t / "outside/big").c_str(), (t / "pool/big").c_str()), 0);
    SeenFiles seen;
    EXPECT_EQ(tree_size(t / "pool", seen), 120u);
    // The same files seen again in a later call of the same sweep count nothing.
    EXPECT_EQ(tree_size(t / "pool/a", seen), 0u);
    SeenFiles fresh;
    EXPECT_EQ(tree_size(t / "missing", fresh), 0u);
}

}  // namespace
}  // namespace quarn::platform

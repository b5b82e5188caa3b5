/*
 * Tests the path-level file calls and DirHandle against the real file system, each test inside its
 * own TempDir. stat_path follows links while lstat_path does not. Every exclusive creation refuses
 * a taken name, a dangling link included. A private folder gets mode 0700 whatever the umask. A
 * new file is written, synced, closed, linked and renamed. DirHandle lists, enters and removes
 * entries by name below a held folder. Free space is measured even for paths below missing
 * folders. Cases that need links skip with the maker's reason when the system cannot make them.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dir_handle.hpp"
#include "platform/freespace.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn::platform {
namespace {

using testing::make_dir;
using testing::make_dir_link;
using testing::make_file_link;

TEST(PathInfo, StatFollowsALinkAndLstatDoesNot) {
    testing::TempDir t;
    const std::string file = t.write("data", "12345");
    // An empty text from make_file_link means the link was made, otherwise the text becomes the
    // skip reason. Once that worked, the dangling link must be made too.
    if (auto why = make_file_link(file, t / "link"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(make_file_link("missing", t / "dangling"), "");
    auto followed = stat_path(t / "link");
    ASSERT_TRUE(followed) << followed.error().display();
    EXPECT_EQ(followed->kind, NodeKind::File);
    // 5 is the length of "12345", so the followed stat reports the file's size, not the link's.
    EXPECT_EQ(followed->size, 5u);
    auto itself = lstat_path(t / "link");
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->kind, NodeKind::Link);
    EXPECT_EQ(stat_path(t.path())->kind, NodeKind::Dir);
    // A dangling link is there for lstat, missing for stat.
    EXPECT_EQ(lstat_path(t / "dangling")->kind, NodeKind::Link);
    auto gone = stat_path(t / "dangling");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is_os(IoKind::NotFound)) << gone.error().debug();
    // read_link returns the stored text exactly as made, here the relative "missing", and nullopt
    // for a regular file.
    EXPECT_EQ(read_link(t / "dangling"), std::optional<std::string>("missing"));
    EXPECT_EQ(read_link(file), std::nullopt);
}

TEST(PathInfo, KindsOfWhatIsThere) {
    testing::TempDir t;
    t.write("dir/file", "abc");
    struct Case {
        const char* name;
        NodeKind kind;
    };
    for (const Case& c : {Case{"dir", NodeKind::Dir}, Case{"dir/file", NodeKind::File}}) {
        // Both functions run on every case; neither name is a link, so both must report the same
        // kind.
        for (auto* info : {&stat_path, &lstat_path}) {
            auto got = info(t / c.name);
            ASSERT_TRUE(got) << c.name << ": " << got.error().display();
            EXPECT_EQ(got->kind, c.kind) << c.name;
        }
    }
    EXPECT_EQ(stat_path(t / "dir/file")->size, 3u);
    auto missing = lstat_path(t / "none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_os(IoKind::NotFound)) << missing.error().debug();
}

// Every exclusive creation refuses a name that is taken, a link there (even a dangling one, which
// would otherwise let the creation land wherever the link points) included.
TEST(ExclusiveCreate, RefusesEveryTakenName) {
    testing::TempDir t;
    t.write("file", "x");
    ASSERT_TRUE(make_dir(t / "dir"));
    std::vector<std::string> names = {"file", "dir"};
    // The target is never created. "dangling" joins the names only if the link could be made;
    // otherwise that case is skipped at the end, after the rest have run.
    std::string no_link = make_file_link(t / "target", t / "dangling");
    if (no_link.empty()) names.emplace_back("dangling");
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto file = create_new_file(t / name, 0600);
        ASSERT_FALSE(file);
        EXPECT_TRUE(file.error().is_os(IoKind::AlreadyExists)) << file.error().debug();
        auto dir = create_private_dir(t / name);
        ASSERT_FALSE(dir);
        EXPECT_TRUE(dir.error().is_os(IoKind::AlreadyExists)) << dir.error().debug();
        auto link = link_path(t / "file", t / name);
        ASSERT_FALSE(link);
        EXPECT_TRUE(link.error().is_os(IoKind::AlreadyExists)) << link.error().debug();
    }
    // The file still holds "x" and no target appeared, so no refused creation went through the
    // dangling link.
    EXPECT_EQ(testing::read_file(t / "file"), "x");
    EXPECT_FALSE(lstat_path(t / "target"));
    if (!no_link.empty()) GTEST_SKIP() << "the dangling-link case: " << no_link;
}

TEST(ExclusiveCreate, PrivateFolderIsOwnerOnlyWhateverTheUmask) {
    testing::TempDir t;
    auto made = [&] {
        // Umask 0277 would turn 0700 into 0500, so the expected 0700 shows that create_private_dir
        // sets the mode itself.
        testing::Umask narrow(0277);
        return create_private_dir(t / "staging");
    }();
    ASSERT_TRUE(made) << made.error().display();
    // The folder is new, a plain folder and this user's (Windows has no Unix mode to show it).
    EXPECT_EQ(lstat_path(t / "staging")->kind, NodeKind::Dir);
    if (testing::kModeBits) {
        EXPECT_EQ(testing::mode_of(t / "staging"), 0700);
    }
}

TEST(ExclusiveCreate, NewFileIsWrittenSyncedClosedRenamedAndLinked) {
    testing::TempDir t;
    auto fd = create_new_file(t / "tmp", 0640);
    ASSERT_TRUE(fd) << fd.error().display();
    ASSERT_TRUE(write_all_fd(fd->get(), "contents"));
    ASSERT_TRUE(sync_file(*fd));
    ASSERT_TRUE(close_file(std::move(*fd)));
    // The hard link gives the file a second name before the rename, so "both" still reads the
    // contents afterwards.
    ASSERT_TRUE(link_path(t / "tmp", t / "both"));
    ASSERT_TRUE(rename_path(t / "tmp", t / "final"));
    EXPECT_EQ(read_bytes(t / "final").value(), "contents");
    EXPECT_EQ(read_bytes(t / "both").value(), "contents");
    // The rename left nothing at "tmp", so renaming it again fails with NotFound.
    EXPECT_FALSE(lstat_path(t / "tmp"));
    auto missing = rename_path(t / "tmp", t / "other");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_os(IoKind::NotFound)) << missing.error().debug();
    // The rename replaces what the new name held.
    t.write("old", "old");
    ASSERT_TRUE(rename_path(t / "final", t / "old"));
    EXPECT_EQ(testing::read_file(t / "old"), "contents");
}

// What a reap does, step by step: every step opens one name below a held folder, and a link is
// removed as itself, whatever it points at.
TEST(DirHandle, WalksAndRemovesByHandle) {
    testing::TempDir t;
    t.write("top/sub/file", "12345");
    t.write("top/other", "x");
    ASSERT_TRUE(make_dir(t / "top/empty"));
    auto top = DirHandle::open(t / "top");
    ASSERT_TRUE(top) << top.error().display();
    // Listing order is not fixed, so the names are sorted. The expected three names show that "."
    // and ".." are not listed.
    auto names = top->names();
    ASSERT_TRUE(names) << names.error().display();
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"empty", "other", "sub"}));
    // A second listing through the same handle starts again from the top.
    EXPECT_EQ(top->names()->size(), 3u);

    auto sub = top->open_dir("sub");
    ASSERT_TRUE(sub) << sub.error().display();
    auto info = sub->stat("file");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->kind, NodeKind::File);
    EXPECT_EQ(info->size, 5u);
    EXPECT_EQ(info->links, 1u);
    auto self = sub->stat_self();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->kind, NodeKind::Dir);
    // A file and the folder holding it share a mount id. The matching device and inode below show
    // that the opened handle is the listed "sub".
    EXPECT_EQ(self->mount_id, info->mount_id);
    auto same = top->stat("sub");
    ASSERT_TRUE(same);
    EXPECT_EQ(std::pair(same->device, same->inode), std::pair(self->device, self->inode));
    EXPECT_TRUE(top->open_dir(".")) << "the folder itself, opened again";

    auto not_dir = top->open_dir("other");
    ASSERT_FALSE(not_dir);
    EXPECT_TRUE(not_dir.error().is_os(IoKind::NotADirectory)) << not_dir.error().debug();
    EXPECT_FALSE(top->open_dir("missing"));

    // Removal of a non-empty folder is refused, and remove_file refuses a folder, so nothing is
    // removed until "file" is gone.
    auto full = top->remove_empty_dir("sub");
    ASSERT_FALSE(full);
    EXPECT_TRUE(full.error().is_os(IoKind::DirectoryNotEmpty)) << full.error().debug();
    EXPECT_FALSE(top->remove_file("sub")) << "a folder is not removed as a file";
    ASSERT_TRUE(sub->remove_file("file"));
    // Replacing the result with an error drops the handle held on "sub" before the folder is
    // removed.
    sub = Err{IoErr::of_kind(IoKind::NotFound)};
    ASSERT_TRUE(top->remove_empty_dir("sub"));
    ASSERT_TRUE(top->remove_empty_dir("empty"));
    ASSERT_TRUE(top->remove_file("other"));
    EXPECT_TRUE(top->names()->empty());
}

// A build cache holds read-only files (copied sources, pack files); the reap removes them as any other.
TEST(DirHandle, RemovesAReadOnlyFile) {
    testing::TempDir t;
    std::string file = t.write("top/locked", "x");
    ASSERT_TRUE(testing::make_read_only(file));
    auto top = DirHandle::open(t / "top");
    ASSERT_TRUE(top) << top.error().display();
    // remove_file succeeds even though the fixture made the file read-only (0444).
    auto removed = top->remove_file("locked");
    EXPECT_TRUE(removed) << removed.error().debug();
    EXPECT_TRUE(top->names()->empty());
}

TEST(DirHandle, ALinkIsNeitherEnteredNorFollowedWhenRemoved) {
    testing::TempDir t;
    t.write("target/precious", "keep");
    ASSERT_TRUE(make_dir(t / "pool"));
    if (auto why = make_dir_link(t / "target", t / "pool/link"); !why.empty()) GTEST_SKIP() << why;
    auto pool = DirHandle::open(t / "pool");
    ASSERT_TRUE(pool);
    auto info = pool->stat("link");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->kind, NodeKind::Link);
    auto entered = pool->open_dir("link");
    ASSERT_FALSE(entered);
    // Linux's O_DIRECTORY|O_NOFOLLOW says "not a directory" here; Windows refuses the reparse point.
    EXPECT_TRUE(entered.error().is_os(IoKind::FilesystemLoop) || entered.error().is_os(IoKind::NotADirectory))
        << entered.error().debug();
    // The link is not a folder to remove_empty_dir. remove_file deletes the link itself, and the
    // target's file keeps "keep".
    EXPECT_FALSE(pool->remove_empty_dir("link"));
    ASSERT_TRUE(pool->remove_file("link"));
    EXPECT_FALSE(lstat_path(t / "pool/link"));
    EXPECT_EQ(testing::read_file(t / "target/precious"), "keep");
}

TEST(FreeSpace, MeasuresTheVolumeOfTheNearestExistingFolder) {
    testing::TempDir t;
    t.write("file", "x");
    const std::string root = testing::kRootFolder;
    // The root, the test folder, a file, and missing paths below both: each must report more than
    // zero free bytes.
    const std::vector<std::string> paths = {root, t.path(), t / "file", t / "no/such/folder",
                                            testing::native(root + "no/such")};
    for (const auto& p : paths) {
        auto free = free_space_bytes(p);
        ASSERT_TRUE(free) << p << ": " << free.error().display();
        EXPECT_GT(*free, 0u) << p;
    }
    // An empty path has no folder to measure and fails with NotFound.
    auto empty = free_space_bytes("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().is_os(IoKind::NotFound));
}

}  // namespace
}  // namespace quarn::platform

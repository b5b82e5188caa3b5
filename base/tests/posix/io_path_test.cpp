// Files, folders, links, FIFOs, modes and errno codes on POSIX (the Windows counterparts, with the
// system's own codes and links, are in windows/io_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// "ok: {text}" or "err: {display}", so that whole outcomes compare in one table.
std::string outcome(const IoResult<std::string>& r) {
    // Folding success and error into one string lets a table row compare the whole result, error
    // text included.
    return r ? "ok: " + *r : "err: " + r.error().display();
}

// Collects relative paths in visit order and checks that each entry's full path is root + "/" +
// rel. The optional pointer hands back walk_tree's own result, so a caller can test for an error
// and still get the list.
std::vector<std::string> walked(const std::string& root, const WalkOptions& opts,
                                IoResult<Unit>* result = nullptr) {
    std::vector<std::string> out;
    auto r = walk_tree(root, opts, [&](const WalkEntry& e) {
        EXPECT_EQ(e.path, root + "/" + e.rel);
        out.push_back(e.rel);
    });
    if (result) *result = r;
    return out;
}

// Display is the system text followed by "(os error N)". Debug is a struct-like form with code,
// kind and message. An errno with no named kind, here EHWPOISON, is "Uncategorized".
TEST(IoErr, DisplayAndDebugForms) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(IoErr::os(EISDIR).display(), "Is a directory (os error 21)");
    EXPECT_EQ(IoErr::os(ENOENT).debug(),
              R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
    EXPECT_EQ(IoErr::utf8().display(), "stream did not contain valid UTF-8");
    EXPECT_EQ(IoErr::utf8().debug(),
              R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
    EXPECT_EQ(IoErr::os(EPERM).kind(), "PermissionDenied");
    EXPECT_EQ(IoErr::os(EHWPOISON).kind(), "Uncategorized");
}

TEST(IoErr, MadeErrorsCarryKindMessageAndCause) {
    // A made error keeps its kind, message and cause; its debug form is "Custom" and has no code.
    IoErr e = IoErr::make(IoKind::InvalidData, "frame too large: 17 bytes", "underneath");
    EXPECT_EQ(e.display(), "frame too large: 17 bytes");
    EXPECT_EQ(e.debug(), R"(Custom { kind: InvalidData, error: "frame too large: 17 bytes" })");
    EXPECT_EQ(e.kind(), "InvalidData");
    EXPECT_EQ(e.io_kind(), IoKind::InvalidData);
    EXPECT_EQ(e.cause, "underneath");
    EXPECT_EQ(IoErr::unexpected_eof().display(), "failed to fill whole buffer");
    EXPECT_EQ(IoErr::unexpected_eof().kind(), "UnexpectedEof");
    // Errors that differ only in kind compare unequal.
    EXPECT_NE(IoErr::make(IoKind::Other, "x"), IoErr::make(IoKind::TimedOut, "x"));
    // Errno-derived kinds keep their names and gain their enumerators.
    EXPECT_EQ(IoErr::os(ECONNREFUSED).io_kind(), IoKind::ConnectionRefused);
    EXPECT_EQ(IoErr::os(EPIPE).io_kind(), IoKind::BrokenPipe);
    EXPECT_EQ(IoErr::os(EAGAIN).io_kind(), IoKind::WouldBlock);
    EXPECT_EQ(IoErr::os(EINVAL).io_kind(), IoKind::InvalidInput);
    EXPECT_EQ(IoErr::utf8().io_kind(), IoKind::InvalidData);
    EXPECT_EQ(os_error_text(ECONNREFUSED), "Connection refused (os error 111)");
}

// Valid UTF-8 comes back byte for byte, with a leading BOM kept. Invalid bytes give the UTF-8
// error, and each system failure keeps its own errno: a folder gives EISDIR, and a path through a
// file gives ENOTDIR.
TEST(ReadText, ErrorsKeepTheirKind) {
    TempDir t;
    t.write("ok.txt", "h\xC3\xA9");
    t.write("bad.txt", "a\xFF");
    t.write("bom.txt", "\xEF\xBB\xBFx");
    EXPECT_EQ(*read_text(t / "ok.txt"), "h\xC3\xA9");
    EXPECT_EQ(read_text(t / "bad.txt").error(), IoErr::utf8());
    EXPECT_EQ(*read_text(t / "bom.txt"), "\xEF\xBB\xBFx");
    EXPECT_EQ(read_text(t.path()).error(), IoErr::os(EISDIR));
    EXPECT_EQ(read_text(t / "missing").error(), IoErr::os(ENOENT));
    EXPECT_EQ(read_text(t / "ok.txt/x").error(), IoErr::os(ENOTDIR));
}

// A plain open of a FIFO for reading waits for a writer, so the test would hang if the FIFO were
// not refused as not regular before any such wait.
TEST(ReadRegularFile, NeverBlocksOnAFifo) {
    TempDir t;
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_regular_file(t / "fifo").error(), IoErr::not_regular_file());
    EXPECT_EQ(IoErr::not_regular_file().display(), "not a regular file");
}

// A file is read straight into its string, sized from its length: every byte comes back whatever the
// size, and a stream whose length is unknown is read on in steps.
TEST(ReadBytes, WholeFilesOfEverySizeAndAStream) {
    TempDir t;
    auto pattern = [](size_t n) {
        std::string s(n, '\0');
        // Each byte depends on its position (i = 4 gives 28 % 26 = 2, so 'c'), so a dropped,
        // repeated or shifted stretch shows as a mismatch.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
        return s;
    };
    // The sizes sit on each side of 64 KiB, along with empty, one byte and 5 MiB, so a read sized
    // from the file's length is checked at its edges.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{5} << 20}) {
        SCOPED_TRACE(size);
        t.write("f", pattern(size));
        EXPECT_EQ(read_bytes(t / "f").value(), pattern(size));
        EXPECT_EQ(read_regular_file(t / "f").value(), pattern(size));
    }
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    // The writer's open blocks until read_bytes opens the FIFO for reading, so the writer must be
    // on its own thread. It is joined only after the read has taken everything up to the writer's
    // close.
    std::thread writer([&] {
        UniqueFd fd(::open((t / "fifo").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_TRUE(write_all_fd(fd.get(), pattern(300000)));
    });
    // A FIFO has no length, so the read must go on until the writer closes.
    auto got = read_bytes(t / "fifo");
    writer.join();
    EXPECT_EQ(got.value(), pattern(300000));
}

// Links are followed to their regular target. FIFOs and character devices are refused as not
// regular without blocking.
TEST(DataFiles, OnlyRegularFilesAreReadAndNothingBlocks) {
    TempDir t;
    t.write("ok.txt", "text");
    t.write("bad.txt", "\xFF");
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((t / "ok.txt").c_str(), (t / "link").c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    } cases[] = {
        {"regular", t / "ok.txt", "ok: text"},
        {"link followed", t / "link", "ok: text"},
        {"fifo", t / "fifo", "err: " + IoErr::not_regular_file().display()},
        {"character device", "/dev/zero", "err: " + IoErr::not_regular_file().display()},
        {"folder", t.path(), "err: " + IoErr::os(EISDIR).display()},
        {"missing", t / "missing", "err: " + IoErr::os(ENOENT).display()},
        {"not UTF-8", t / "bad.txt", "err: " + IoErr::utf8().display()},
        {"NUL in the path", std::string("ok.txt\0x", 8), "err: " + IoErr::os(EINVAL).display()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(read_regular_text(c.path)), c.want);
    }
    // The chunk reader refuses a FIFO with the same error.
    EXPECT_EQ(read_data_chunks(t / "fifo", 1000, [](std::string_view) {}).error(), IoErr::not_regular_file());
}

TEST(DataFiles, ReaderRefusesFoldersAndBoundsPseudoFiles) {
    TempDir t;
    EXPECT_EQ(DataFileReader::open(t.path()).error(), IoErr::os(EISDIR));
    // A pseudo file gives no length and then yields bytes: no read of it is without a bound.
    auto pseudo = DataFileReader::open("/proc/self/status");
    ASSERT_TRUE(pseudo);
    std::vector<char> buf(64);
    EXPECT_EQ(pseudo->read(buf).error(), IoErr::changed_while_read());
}

// Ownership cannot be changed without privileges, so the owner test is made with a file owned by
// root when the tests run as another user, and is skipped otherwise.
TEST(OwnedFiles, OnlyOurOwnPrivateRegularFileIsRead) {
    TempDir t;
    std::string ok = t.write("ok.json", "{}");
    ::chmod(ok.c_str(), 0600);
    // Group-writable (0620) and world-writable (0602) files must be refused with EPERM, while the
    // 0600 file is accepted.
    std::string loose = t.write("loose.json", "{}");
    ASSERT_EQ(::chmod(loose.c_str(), 0620), 0);
    std::string open_to_all = t.write("all.json", "{}");
    ASSERT_EQ(::chmod(open_to_all.c_str(), 0602), 0);
    ASSERT_EQ(::symlink(ok.c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    } cases[] = {
        {"ours", ok, "ok: {}"},
        {"group-writable", loose, "err: " + IoErr::os(EPERM).display()},
        {"writable by others", open_to_all, "err: " + IoErr::os(EPERM).display()},
        {"a link to ours", t / "link", "err: " + IoErr::os(ELOOP).display()},
        {"fifo, without waiting", t / "fifo", "err: " + IoErr::not_regular_file().display()},
        {"folder", t.path(), "err: " + IoErr::os(EISDIR).display()},
        {"missing", t / "missing", "err: " + IoErr::os(ENOENT).display()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(read_owned_file(c.path)), c.want);
    }
    if (::geteuid() != 0) {
        EXPECT_EQ(read_owned_file("/etc/hostname").error(), IoErr::os(EPERM));
    }

    // A folder: ours whatever its mode (the caller sets it), never a link or a file.
    ASSERT_EQ(::mkdir((t / "work").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((t / "work").c_str(), (t / "work-link").c_str()), 0);
    auto folder = open_owned(t / "work", OwnedKind::Folder);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(set_mode(*folder, 0700));
    struct stat st {};
    ASSERT_EQ(::stat((t / "work").c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A link with O_DIRECTORY|O_NOFOLLOW is refused as "not a directory".
    EXPECT_EQ(open_owned(t / "work-link", OwnedKind::Folder).error(), IoErr::os(ENOTDIR));
    // A regular file opened as a folder is refused as not a directory.
    EXPECT_EQ(open_owned(ok, OwnedKind::Folder).error(), IoErr::os(ENOTDIR));
}

TEST(Paths, JoinFileNameExtensionStem) {
    // Empty parts are skipped and a trailing slash is not doubled. An absolute component replaces
    // everything before it.
    EXPECT_EQ(join("", "AppData", "Local", "vek-core"), "AppData/Local/vek-core");
    EXPECT_EQ(join("/x/", "vek-core"), "/x/vek-core");
    EXPECT_EQ(join("/x", "/abs"), "/abs");
    struct Case {
        const char* in;
        std::optional<std::string> name, ext, stem;
    } cases[] = {
        {"a/b/", "b", std::nullopt, "b"},
        {"a/b/.", "b", std::nullopt, "b"},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {"a/..", std::nullopt, std::nullopt, std::nullopt},
        {".rs", ".rs", std::nullopt, ".rs"},
        {"a.b.rs", "a.b.rs", "rs", "a.b"},
        {".jsonl", ".jsonl", std::nullopt, ".jsonl"},
        {"a..jsonl", "a..jsonl", "jsonl", "a."},
        {"d/.x.jsonl", ".x.jsonl", "jsonl", ".x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(file_name(c.in), c.name);
        EXPECT_EQ(extension(c.in), c.ext);
        EXPECT_EQ(file_stem(c.in), c.stem);
    }
}

TEST(CreateDirAll, IsIdempotentAndRefusesFiles) {
    TempDir t;
    // An empty path succeeds and a repeat on an existing tree succeeds. An existing file gives
    // EEXIST, and a path through a file gives ENOTDIR.
    EXPECT_TRUE(create_dir_all(""));
    EXPECT_TRUE(create_dir_all(t / "a/b/"));
    EXPECT_TRUE(create_dir_all(t / "a/b/"));
    EXPECT_TRUE(is_dir(t / "a/b"));
    t.write("f", "x");
    EXPECT_EQ(create_dir_all(t / "f").error(), IoErr::os(EEXIST));
    EXPECT_EQ(create_dir_all(t / "f/g").error(), IoErr::os(ENOTDIR));
}

TEST(ListDirSorted, ByteOrderWithLinkTypes) {
    TempDir t;
    t.write("b", "");
    t.write("B", "");
    t.write("a/x", "");
    ASSERT_EQ(::symlink("a", (t / "link").c_str()), 0);
    auto entries = list_dir_sorted(t.path());
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    // Byte order puts "B" (0x42) before "a" (0x61).
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "link"}));
    EXPECT_EQ((*entries)[1].type, NodeKind::Dir);
    // The link to folder "a" reports Link: entry types describe the entry itself, not what it
    // points to.
    EXPECT_EQ((*entries)[3].type, NodeKind::Link);
}

// The link inside the tree is removed as a link, and the folder it points to keeps its file.
TEST(RemoveDirAll, NeverFollowsLinks) {
    TempDir t;
    t.write("keep/precious", "x");
    t.write("tree/sub/f", "x");
    ASSERT_EQ(::symlink((t / "keep").c_str(), (t / "tree/sub/link").c_str()), 0);
    EXPECT_TRUE(remove_dir_all(t / "tree"));
    EXPECT_FALSE(exists(t / "tree"));
    EXPECT_TRUE(is_file(t / "keep/precious"));
}

TEST(TempDirRule, EmptyTmpdirMeansSlashTmp) {
    EXPECT_EQ(temp_dir(Env::from({{"TMPDIR", "/x"}})), "/x");
    // An empty TMPDIR counts as unset and falls back to /tmp.
    EXPECT_EQ(temp_dir(Env::from({{"TMPDIR", ""}})), "/tmp");
    EXPECT_EQ(temp_dir(Env{}), "/tmp");
}

TEST(WalkTree, SortedLinksNotEnteredUnlessAsked) {
    testing::TempDir t;
    t.write("b/z", "");
    t.write("b/a", "");
    t.write("B", "");
    t.write("target/x", "");
    t.write("elsewhere/in", "");
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "c").c_str()), 0);
    ASSERT_EQ(::symlink(".", (t / "b/self").c_str()), 0);
    std::string root = t.path();
    // Only non-folder entries are listed, in byte order. Links appear as entries and are not
    // entered, and "elsewhere/in" is reached directly.
    EXPECT_EQ(walked(root, {}),
              (std::vector<std::string>{"B", "b/a", "b/self", "b/z", "c", "elsewhere/in", "target/x"}));
    WalkOptions skip;
    skip.skip_folders = {"target", "elsewhere"};
    // Skipped names drop the whole folder and everything under it.
    EXPECT_EQ(walked(root, skip), (std::vector<std::string>{"B", "b/a", "b/self", "b/z", "c"}));
    // The link to "." is removed so that this case shows only the "c" and "elsewhere" pair. Links
    // back up the tree are the next test's subject.
    ASSERT_TRUE(remove_file(t / "b/self"));
    WalkOptions follow;
    follow.follow_links = true;
    // "elsewhere" is the folder "c" led to: entered once, where the walk's order reaches it first.
    EXPECT_EQ(walked(root, follow), (std::vector<std::string>{"B", "b/a", "b/z", "c/in", "target/x"}));

    IoResult<Unit> r = Unit{};
    // By default a missing root yields nothing and still succeeds. With `stop_at_unlistable` set,
    // it returns ENOENT.
    EXPECT_TRUE(walked(t / "missing", {}, &r).empty());
    EXPECT_TRUE(r);
    WalkOptions strict;
    strict.stop_at_unlistable = true;
    walked(t / "missing", strict, &r);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), IoErr::os(ENOENT));
}

// Links back to a folder on the way down are skipped whatever their name and depth, and so is every
// way to a folder entered already: each real folder is walked once, first by way of the link that the
// walk's order meets first.
TEST(WalkTree, FollowedLinksNeverReenterAFolder) {
    testing::TempDir t;
    t.write("root/a/b/page", "");
    t.write("root/c/other", "");
    ASSERT_EQ(::symlink(".", (t / "root/self").c_str()), 0);
    ASSERT_EQ(::symlink("../..", (t / "root/a/b/up").c_str()), 0);
    ASSERT_EQ(::symlink("../c", (t / "root/a/side").c_str()), 0);
    ASSERT_EQ(::symlink("..", (t / "root/c/back").c_str()), 0);
    WalkOptions follow;
    follow.follow_links = true;
    follow.stop_at_unlistable = true;
    IoResult<Unit> r = Unit{};
    // "self", "a/b/up" and "c/back" lead to folders above them and are skipped. "a/side" sorts
    // before "c" and so claims that folder, leaving the real "c" unwalked. No skip counts as an
    // error, even with `stop_at_unlistable` set.
    EXPECT_EQ(walked(t / "root", follow, &r), (std::vector<std::string>{"a/b/page", "a/side/other"}));
    EXPECT_TRUE(r);
}

}  // namespace
}  // namespace quarn

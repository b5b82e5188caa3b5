// The file functions with the system's own codes: data files that are never pipes or devices,
// owned files by owner SID, removal that never passes through a link, and "\"-joined paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "platform/windows/base/wide.hpp"
#include "testsupport/support.hpp"
#include "testsupport/wine.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// Renders a text result as "ok: " plus the text, or "err: " plus the error's display form, so
// successes and failures compare as one string.
std::string outcome(const IoResult<std::string>& r) {
    return r ? "ok: " + *r : "err: " + r.error().display();
}

// The expected rendering of a failure that carries a raw system code, built the same way outcome
// renders errors.
std::string err(DWORD code) {
    return "err: " + IoErr::os(static_cast<int>(code)).display();
}

std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());  // the test folders' names are ASCII
}

// A symbolic link made by the system, when this one lets us (Wine's call does nothing).
bool make_link(const std::string& link, const std::string& target, bool folder) {
    DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged create
    CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags);
    // The call's return value is ignored. Success is judged by whether the path now exists as a
    // reparse point, which also covers systems where the call returns without making a link.
    DWORD a = GetFileAttributesW(wide(link).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

constexpr const char* kNoLinks =
    "this system cannot make symbolic links (Wine's CreateSymbolicLinkW does nothing)";

TEST(WindowsIoErr, SystemMessageAndCode) {
    std::string msg = os_error_message(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(msg.empty());
    // The system message must come without a trailing line break or space.
    EXPECT_NE(msg.back(), '\n');
    EXPECT_NE(msg.back(), ' ');
    // os_error_text appends the numeric code to the message, and debug shows the code, the mapped
    // kind and the message.
    EXPECT_EQ(os_error_text(ERROR_FILE_NOT_FOUND), msg + " (os error 2)");
    EXPECT_EQ(IoErr::os(ERROR_FILE_NOT_FOUND).debug(),
              "Os { code: 2, kind: NotFound, message: \"" + msg + "\" }");
    EXPECT_EQ(IoErr::os(ERROR_ACCESS_DENIED).io_kind(), IoKind::PermissionDenied);
    EXPECT_EQ(IoErr::os(ERROR_NO_DATA).io_kind(), IoKind::BrokenPipe);
}

TEST(WindowsDataFiles, OnlyRegularFilesAreReadAndNothingBlocks) {
    TempDir t;
    t.write("ok.txt", "line\nnext\n");
    t.write("bad.txt", "\xFF");
    // The name includes the process id so that concurrent runs do not collide. The server end
    // stays open and unconnected, so a read that waited for data would hang.
    std::wstring pipe_name = L"\\\\.\\pipe\\quarn-data-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe =
        CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512, 512, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::string pipe_path(pipe_name.begin(), pipe_name.end());
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    } cases[] = {
        {"regular, line feeds kept", t / "ok.txt", "ok: line\nnext\n"},
        {"forward slashes", t.path() + "/ok.txt", "ok: line\nnext\n"},
        {"a pipe nobody writes", pipe_path, "err: " + IoErr::not_regular_file().display()},
        {"the null device", "NUL", "err: " + IoErr::not_regular_file().display()},
        {"folder", t.path(), err(ERROR_ACCESS_DENIED)},
        {"missing", t / "missing", err(ERROR_FILE_NOT_FOUND)},
        {"below a missing folder", t / "no/x", err(ERROR_PATH_NOT_FOUND)},
        {"not UTF-8", t / "bad.txt", "err: " + IoErr::utf8().display()},
        {"NUL in the path", std::string("ok.txt\0x", 8), err(ERROR_INVALID_PARAMETER)},
    };
    // The pipe and the null device fail with not_regular_file. A folder surfaces as the system's
    // access-denied code, and a path containing NUL is rejected as an invalid parameter rather
    // than cut short.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(read_regular_text(c.path)), c.want);
    }
    // The pipe is closed only after every read has returned.
    CloseHandle(pipe);
}

TEST(WindowsOwnedFiles, OurOwnRegularFileOrFolderAndNothingElse) {
    TempDir t;
    std::string ok = t.write("ok.json", "{}");
    ASSERT_TRUE(create_dir_all(t / "work"));
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    } cases[] = {
        {"ours", ok, "ok: {}"},
        {"folder", t / "work", err(ERROR_ACCESS_DENIED)},
        {"missing", t / "missing", err(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(read_owned_file(c.path)), c.want);
    }
    // The null device is never returned as an owned file.
    EXPECT_FALSE(read_owned_file("NUL"));
    auto folder = open_owned(t / "work", OwnedKind::Folder);
    ASSERT_TRUE(folder) << folder.error().display();
    // set_mode accepts a POSIX-style mode on an owned folder handle.
    EXPECT_TRUE(set_mode(*folder, 0700));
    // Opening a regular file as a folder fails with ERROR_DIRECTORY.
    EXPECT_EQ(open_owned(ok, OwnedKind::Folder).error(), IoErr::os(ERROR_DIRECTORY));
    // A folder of the system's is not ours.
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    // GetSystemDirectoryW returns the number of characters it wrote, and that count bounds the
    // copy; each wide character is narrowed to one byte.
    std::string sys_dir(sys, sys + n);
    auto theirs = open_owned(sys_dir, OwnedKind::Folder);
    if (theirs) GTEST_SKIP() << "this system reports its own folders as owned by the test's user";
    EXPECT_EQ(theirs.error(), IoErr::os(ERROR_ACCESS_DENIED));
}

TEST(WindowsOwnedFiles, ALinkIsNeverFollowed) {
    TempDir t;
    std::string ok = t.write("ok.json", "{}");
    ASSERT_TRUE(create_dir_all(t / "work"));
    if (!make_link(t / "link", ok, false) || !make_link(t / "work-link", t / "work", true))
        GTEST_SKIP() << kNoLinks;
    // Both the file link and the folder link fail with ERROR_CANT_RESOLVE_FILENAME instead of
    // opening their targets.
    EXPECT_EQ(read_owned_file(t / "link").error(), IoErr::os(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_EQ(open_owned(t / "work-link", OwnedKind::Folder).error(), IoErr::os(ERROR_CANT_RESOLVE_FILENAME));
}

TEST(WindowsWrites, WholeAndAppendedBytesAreExact) {
    TempDir t;
    std::string f = t / "f";
    ASSERT_TRUE(write_whole(f, "one\ntwo"));
    // The second write_whole replaces all of the first content, so only "a\n" is left before the
    // append.
    ASSERT_TRUE(write_whole(f, "a\n"));
    ASSERT_TRUE(append_line(f, "b\n"));
    EXPECT_EQ(*read_bytes(f), "a\nb\n");
    EXPECT_EQ(write_whole(t / "no/f", "x").error(), IoErr::os(ERROR_PATH_NOT_FOUND));
}

TEST(WindowsWrites, AnAppendedLineStartsALineOfItsOwnAndNeverGoesThroughALink) {
    TempDir t;
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        std::string after;
    } cases[] = {
        {"absent", {}, "a\n"},
        {"empty", "", "a\n"},
        {"whole lines", "x\n", "x\na\n"},
        {"a torn line", "{\"step\":\"to", "{\"step\":\"to\na\n"},
    };
    // append_line first adds a line feed only when the file's last byte is not one. A torn last
    // line is therefore closed off before the new line, while an empty or absent file gets none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = t / c.name;
        if (c.before) {
            ASSERT_TRUE(write_whole(f, *c.before));
        }
        ASSERT_TRUE(append_line(f, "a\n"));
        EXPECT_EQ(*read_bytes(f), c.after);
    }
    ASSERT_TRUE(create_dir_all(t / "folder"));
    // A folder cannot be appended to.
    EXPECT_FALSE(append_line(t / "folder", "a\n"));

    std::string target = t.write("target", "keep\n");
    if (!make_link(t / "link", target, false)) GTEST_SKIP() << kNoLinks;
    EXPECT_EQ(append_line(t / "link", "a\n").error(), IoErr::os(ERROR_CANT_RESOLVE_FILENAME));
    // The failed append through the link leaves the target's content unchanged.
    EXPECT_EQ(*read_bytes(target), "keep\n");
}

TEST(WindowsWrites, ConcurrentAppendersNeverTearALine) {
    if (testing::under_wine())
        GTEST_SKIP() << "Wine puts an append-only handle's write at the end in two steps, so appenders race";
    TempDir t;
    std::string f = t / "ledger";
    // Each writer appends 200 lines of 1000 copies of its own letter plus a line feed, 1001 bytes
    // per line.
    constexpr int kWriters = 4, kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::string line(1000, static_cast<char>('a' + w));
            for (int i = 0; i < kLines; ++i) EXPECT_TRUE(append_line(f, line + "\n"));
        });
    }
    for (auto& th : writers) th.join();
    std::string all = *read_bytes(f);
    // 4 writers times 200 lines times 1001 bytes is 800800 bytes, so no line was lost or written
    // twice.
    EXPECT_EQ(all.size(), size_t{kWriters} * kLines * 1001);
    for (size_t at = 0; at + 1001 <= all.size(); at += 1001) {
        // Every 1001-byte slot must hold 1000 copies of its first byte followed by a different
        // byte, so no two lines were interleaved.
        ASSERT_EQ(all.find_first_not_of(all[at], at), at + 1000) << at;
    }
}

TEST(WindowsWrites, AFailedWriteKeepsTheSystemCode) {
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    // Closing the read end first makes any write to the write end fail.
    CloseHandle(r);
    auto fd = win::adopt_handle(w);
    ASSERT_TRUE(fd);
    FdOutBuf buf(fd->get());
    std::ostream os(&buf);
    os << "lost" << std::flush;
    // FdOutBuf records the system code of the failed write, and that code maps to BrokenPipe.
    EXPECT_NE(buf.error(), 0);
    EXPECT_EQ(IoErr::os(buf.error()).io_kind(), IoKind::BrokenPipe) << buf.error();
}

TEST(WindowsFolders, CreateListWalkAndRemove) {
    TempDir t;
    // Mixed forward slashes and backslashes and a trailing separator are accepted, and a second
    // call on the existing tree also succeeds.
    EXPECT_TRUE(create_dir_all(t / "a/b\\c/"));
    EXPECT_TRUE(create_dir_all(t / "a/b/c"));
    EXPECT_TRUE(is_dir(t / "a\\b/c"));
    t.write("f", "x");
    // A file in the way gives ERROR_ALREADY_EXISTS and is left in place.
    EXPECT_EQ(create_dir_all(t / "f").error(), IoErr::os(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(create_dir_all(t / "f/g"));
    EXPECT_TRUE(is_file(t / "f"));

    t.write("a/Z", "");
    t.write("a/y", "");
    auto entries = list_dir_sorted(t / "a");
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    // The order puts uppercase Z before the lowercase b and y. Entry 1 is b, the folder made
    // above.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "b", "y"}));
    EXPECT_EQ((*entries)[1].type, NodeKind::Dir);
    EXPECT_EQ(list_dir_sorted(t / "missing").error(), IoErr::os(ERROR_PATH_NOT_FOUND));

    std::vector<std::string> walked;
    // Only the files Z and y are reported, not folder b or its empty folder c. Each path is the
    // root joined to the relative name with a backslash.
    ASSERT_TRUE(walk_tree(t / "a", {}, [&](const WalkEntry& e) {
        EXPECT_EQ(e.path, t / "a" + "\\" + e.rel);
        walked.push_back(e.rel);
    }));
    EXPECT_EQ(walked, (std::vector<std::string>{"Z", "y"}));

    struct Case {
        const char* name;
        std::string path;
        bool file, dir, any, entry;
    } cases[] = {
        {"file", t / "f", true, false, true, true},
        {"folder", t / "a", false, true, true, true},
        {"missing", t / "missing", false, false, false, false},
        {"null device", "NUL", false, false, true, true},
    };
    // The null device exists but is neither a file nor a folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_file(c.path), c.file);
        EXPECT_EQ(is_dir(c.path), c.dir);
        EXPECT_EQ(exists(c.path), c.any);
    }

    // A read-only file does not stop the removal of its tree.
    std::string ro = t.write("a/b/ro", "x");
    // The read-only flag is set on a file deep in the tree, and remove_dir_all must still delete
    // it.
    ASSERT_TRUE(SetFileAttributesW(wide(ro).c_str(), FILE_ATTRIBUTE_READONLY));
    auto removed = remove_dir_all(t / "a");
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_FALSE(entry_exists(t / "a"));
    // Removing the tree a second time reports the system's file-not-found code.
    EXPECT_EQ(remove_dir_all(t / "a").error(), IoErr::os(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(remove_file(t / "missing"));
}

TEST(WindowsFolders, RemovalNeverFollowsALink) {
    TempDir t;
    t.write("keep/precious", "x");
    t.write("keepfile", "x");
    t.write("tree/sub/f", "x");
    if (!make_link(t / "tree/sub/dirlink", t / "keep", true) ||
        !make_link(t / "tree/filelink", t / "keepfile", false))
        GTEST_SKIP() << kNoLinks;
    // Removal deletes the links themselves, while their targets and the targets' contents remain.
    EXPECT_TRUE(remove_dir_all(t / "tree"));
    EXPECT_FALSE(entry_exists(t / "tree"));
    EXPECT_TRUE(is_file(t / "keep/precious"));
    EXPECT_TRUE(is_file(t / "keepfile"));
}

TEST(WindowsPaths, RealPathHasNoVerbatimPrefix) {
    TempDir t;
    t.write("a/f", "x");
    // The path goes through ".." and forward slashes; the result is resolved, uses backslashes and
    // starts with a drive letter.
    auto real = realpath_of(t / "a/../a/f");
    ASSERT_TRUE(real) << real.error().display();
    EXPECT_FALSE(real->starts_with("\\\\?\\")) << *real;
    // Characters 1 and 2 must be the colon and backslash that follow a drive letter.
    EXPECT_EQ(real->substr(1, 2), ":\\") << *real;
    EXPECT_TRUE(real->ends_with("\\a\\f")) << *real;
    EXPECT_EQ(realpath_of(t / "missing").error(), IoErr::os(ERROR_FILE_NOT_FOUND));
    auto cwd = current_dir();
    ASSERT_TRUE(cwd);
    EXPECT_TRUE(is_dir(*cwd)) << *cwd;
}

}  // namespace
}  // namespace quarn

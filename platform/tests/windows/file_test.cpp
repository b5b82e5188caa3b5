// The Windows file facilities' own decisions: which entry kind a reparse point is, and which call
// replaces a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io.hpp"
#include "platform/file.hpp"
#include "platform/windows/handle.hpp"
#include "testsupport/support.hpp"

namespace quarn::platform {
namespace {

TEST(WindowsFile, ReparsePointsThatAreNotLinksKeepTheirKind) {
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
    struct Case {
        const char* name;
        DWORD attributes;
        DWORD tag;
        NodeKind kind;
    } cases[] = {
        {"junction", kReparse | kDir, IO_REPARSE_TAG_MOUNT_POINT, NodeKind::Link},
        {"symbolic link", kReparse, IO_REPARSE_TAG_SYMLINK, NodeKind::Link},
        {"cloud placeholder folder", kReparse | kDir, 0x9000001A, NodeKind::Dir},
        {"deduplicated file", kReparse, 0x80000013, NodeKind::File},
        {"folder", kDir, 0, NodeKind::Dir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win::kind_of(c.attributes, c.tag), c.kind);
    }
}

// The POSIX-semantics rename comes first, as a reader that shares delete does not block it; a
// system that refuses that class gets MoveFileExW; any other failure is the answer.
TEST(WindowsFile, RenameTriesThePosixCallFirstAndFallsBackOnlyWhenItIsRefused) {
    struct Case {
        const char* name;
        DWORD posix;
        DWORD move;
        std::vector<std::string> calls;
        DWORD result;
    } cases[] = {
        {"posix rename works", 0, 0, {"posix"}, 0},
        {"class refused (Wine)", ERROR_INVALID_PARAMETER, 0, {"posix", "move"}, 0},
        {"not supported (FAT)", ERROR_NOT_SUPPORTED, 0, {"posix", "move"}, 0},
        {"fallback fails too",
         ERROR_INVALID_PARAMETER,
         ERROR_ACCESS_DENIED,
         {"posix", "move"},
         ERROR_ACCESS_DENIED},
        {"access denied", ERROR_ACCESS_DENIED, 0, {"posix"}, ERROR_ACCESS_DENIED},
        {"sharing violation", ERROR_SHARING_VIOLATION, 0, {"posix"}, ERROR_SHARING_VIOLATION},
        {"source missing", ERROR_FILE_NOT_FOUND, 0, {"posix"}, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        win::RenameCalls fake{[&](const std::wstring& from, const std::wstring& to) {
                                  EXPECT_EQ(from, L"C:\\a.tmp");
                                  EXPECT_EQ(to, L"C:\\a");
                                  calls.push_back("posix");
                                  return c.posix;
                              },
                              [&](const std::wstring&, const std::wstring&) {
                                  calls.push_back("move");
                                  return c.move;
                              }};
        EXPECT_EQ(win::rename_replacing(L"C:\\a.tmp", L"C:\\a", fake), c.result);
        EXPECT_EQ(calls, c.calls);
    }
}

// Whichever of the two calls this system takes, the file is replaced.
TEST(WindowsFile, RenameReplacesAFileOnThisSystem) {
    testing::TempDir t;
    t.write("new", "new");
    t.write("old", "old");
    ASSERT_TRUE(rename_path(t / "new", t / "old"));
    EXPECT_EQ(testing::read_file(t / "old"), "new");
    EXPECT_FALSE(exists(t / "new"));
}

}  // namespace
}  // namespace quarn::platform

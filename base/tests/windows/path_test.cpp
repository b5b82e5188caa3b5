// How paths and entries are given to the Windows calls: the "\\?\" form past the old length limit,
// and what counts as a link.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/base/fs.hpp"

namespace quarn {
namespace {

// Table tests, each case under SCOPED_TRACE, for win::wide_path and win::is_link. The path cases
// fix where the "\\?\" form begins: 247 UTF-16 units stay plain, and 248 take the prefix. They
// also check that slashes become backslashes, that ".." is resolved before the prefix is added,
// that shares become "\\?\UNC\", that an already verbatim path passes untouched, and that a long
// relative path is first made absolute. The link cases accept only the symbolic-link and
// mount-point tags, and only with the reparse attribute set.
TEST(WindowsPath, LongPathsTakeTheVerbatimForm) {
    // 240 characters: with "c:\" before and "\tail" after, the resolved drive path is exactly 248
    // units, the first length that takes the verbatim form.
    const std::string name(240, 'n');
    struct Case {
        const char* name;
        std::string path;
        std::wstring want;
    } cases[] = {
        {"short stays", "C:/a/b", L"C:\\a\\b"},
        {"247 units stay", "C:\\" + std::string(244, 'x'), L"C:\\" + std::wstring(244, L'x')},
        {"248 units", "C:\\" + std::string(245, 'x'), L"\\\\?\\C:\\" + std::wstring(245, L'x')},
        {"drive, dots resolved first", "c:/skip/../" + name + "/tail",
         L"\\\\?\\c:\\" + win::widen(name) + L"\\tail"},
        {"share", "\\\\server\\share\\" + name + "\\f",
         L"\\\\?\\UNC\\server\\share\\" + win::widen(name) + L"\\f"},
        {"already verbatim", "\\\\?\\C:\\" + name + "\\.\\x", L"\\\\?\\C:\\" + win::widen(name) + L"\\.\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = win::wide_path(c.path);
        ASSERT_TRUE(w) << w.error().display();
        EXPECT_EQ(*w, c.want);
    }
}

TEST(WindowsPath, ALongRelativePathIsMadeAbsolute) {
    wchar_t cwd[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    ASSERT_GT(n, 0u);
    std::wstring base(cwd, n);
    // GetCurrentDirectoryW ends the folder with a backslash only at a drive root, so one is added
    // only when missing before the relative part is joined.
    if (base.back() != L'\\') base += L'\\';
    const std::string rel = "rel\\" + std::string(250, 'r');
    auto w = win::wide_path(rel);
    ASSERT_TRUE(w) << w.error().display();
    EXPECT_EQ(*w, L"\\\\?\\" + base + win::widen(rel));
}

TEST(WindowsPath, OnlyNameSurrogateReparsePointsAreLinks) {
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
    struct Case {
        const char* name;
        DWORD attributes;
        DWORD tag;
        bool link;
    } cases[] = {
        {"plain file", FILE_ATTRIBUTE_NORMAL, 0, false},
        {"symbolic link to a file", kReparse, IO_REPARSE_TAG_SYMLINK, true},
        {"symbolic link to a folder", kReparse | kDir, IO_REPARSE_TAG_SYMLINK, true},
        {"junction", kReparse | kDir, IO_REPARSE_TAG_MOUNT_POINT, true},
        {"deduplicated file", kReparse, 0x80000013, false},
        {"cloud placeholder folder", kReparse | kDir, 0x9000001A, false},
        {"tag without the attribute", kDir, IO_REPARSE_TAG_MOUNT_POINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win::is_link(c.attributes, c.tag), c.link);
    }
}

}  // namespace
}  // namespace quarn

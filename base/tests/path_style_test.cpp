// The Windows path rules, checked on every build (the native rules are the Linux suite's).
#include <gtest/gtest.h>

#include "base/path.hpp"

namespace quarn {
namespace {

// Windows join keeps a single backslash between parts and keeps forward slashes already in the
// base. "C:" joins without a separator because it is drive-relative. A component with its own
// drive replaces the base, and a rooted component keeps only the base's drive or \\server\share
// prefix.
TEST(WindowsPaths, JoinUsesBackslashesAndKeepsPrefixes) {
    struct Case {
        const char* base;
        const char* comp;
        const char* want;
    };
    for (const Case& c : {
             Case{"C:\\Users\\me", "vek-core", "C:\\Users\\me\\vek-core"},
             Case{"C:\\Users\\me\\", "vek-core", "C:\\Users\\me\\vek-core"},
             Case{"C:/Users/me/", "vek-core", "C:/Users/me/vek-core"},
             Case{"C:", "a", "C:a"},
             Case{"C:\\", "a", "C:\\a"},
             Case{"", "a", "a"},
             Case{"C:\\a", "D:\\b", "D:\\b"},
             Case{"C:\\a", "\\b", "C:\\b"},
             Case{"\\\\srv\\share\\a", "\\b", "\\\\srv\\share\\b"},
             Case{"rel", "x\\y", "rel\\x\\y"},
         }) {
        EXPECT_EQ(join(c.base, c.comp, PathStyle::Windows), c.want) << c.base << " + " << c.comp;
    }
}

// A bare drive, a drive root and a share root have no parent. A share path's parent keeps the
// share root with its backslash, and either slash separates components.
TEST(WindowsPaths, ParentStopsAtTheRootOrPrefix) {
    struct Case {
        const char* path;
        std::optional<std::string> want;
    };
    for (const Case& c : {
             Case{"C:\\a\\b", "C:\\a"},
             Case{"C:\\a", "C:\\"},
             Case{"C:\\", std::nullopt},
             Case{"C:", std::nullopt},
             Case{"C:a", "C:"},
             Case{"a/b\\c", "a/b"},
             Case{"\\\\srv\\share\\x", "\\\\srv\\share\\"},
             Case{"\\\\srv\\share", std::nullopt},
         }) {
        EXPECT_EQ(parent(c.path, PathStyle::Windows), c.want) << c.path;
    }
}

// Under POSIX rules "a\b" and "C:\a" are each one component, so their parent is "" and join adds a
// forward slash.
TEST(PosixPaths, BackslashIsAnOrdinaryCharacter) {
    EXPECT_EQ(join("a\\b", "c", PathStyle::Posix), "a\\b/c");
    EXPECT_EQ(parent("a\\b", PathStyle::Posix), "");
    EXPECT_EQ(parent("C:\\a", PathStyle::Posix), "");
}

}  // namespace
}  // namespace quarn

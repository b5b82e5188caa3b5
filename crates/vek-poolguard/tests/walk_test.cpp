// The walk with few handles: the same folders in the same order whatever its budget, a cost that
// stays near the depth when it climbs back up, and a folder swapped while its handle was closed.
#include "vek-poolguard/src/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "testsupport/support.hpp"

namespace quarn::poolguard {
namespace {

using testing::TempDir;

// The path of `levels` nested folders "d" below `top`.
std::string chain(std::string top, int levels) {
    for (int i = 0; i < levels; ++i) top = join(top, "d");
    return top;
}

// Walks the tree at `top` depth first in sorted order with `budget` handles, and gives the folders
// met, as their paths below `top`; each folder's handle is asked for again once its folders are
// done, as a removal that takes each emptied folder away from its parent does.
std::vector<std::string> walk_all(const std::string& top, size_t budget, size_t* opens = nullptr) {
    auto start = platform::DirHandle::open(top);
    EXPECT_TRUE(start);
    auto self = start->stat_self();
    FolderWalk walk(std::move(*start), self->identity(), budget);
    std::vector<std::string> met;
    auto list = [&] {
        auto dir = walk.top_dir();
        ASSERT_TRUE(dir);
        auto entries = (*dir)->entries();
        ASSERT_TRUE(entries);
        std::vector<std::string> subs;
        for (auto& e : *entries)
            if (e.kind == NodeKind::Dir) subs.push_back(e.name);
        std::sort(subs.begin(), subs.end());
        walk.top().pending = std::move(subs);
    };
    list();
    std::vector<std::string> names;
    while (!walk.empty()) {
        auto& level = walk.top();
        if (level.done()) {
            walk.leave();
            if (!walk.empty()) {
                EXPECT_TRUE(walk.top_dir()) << walk.depth();
            }
            if (!names.empty()) names.pop_back();
            continue;
        }
        auto sub = walk.enter(level.take());
        EXPECT_TRUE(sub);
        if (!sub) continue;
        names.push_back(walk.top().name);
        std::string path;
        for (const auto& n : names) path += "/" + n;
        met.push_back(path);
        list();
    }
    EXPECT_FALSE(walk.changed());
    if (opens) *opens = walk.opens();
    return met;
}

TEST(FolderWalk, MeetsTheSameFoldersInTheSameOrderWhateverItsBudget) {
    TempDir t;
    // A chain with side branches at several depths, and a wide level.
    std::string deep = chain(t / "tree", 40);
    ASSERT_TRUE(create_dir_all(deep));
    for (int level : {0, 3, 17, 39})
        ASSERT_TRUE(create_dir_all(join(join(chain(t / "tree", level), "e"), "f")));
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(create_dir_all(join(chain(t / "tree", 20), name)));
    auto expected = walk_all(t / "tree", 1000);
    ASSERT_EQ(expected.size(), 40u + 8u + 3u);
    for (size_t budget : {2u, 3u, 5u, 8u}) EXPECT_EQ(walk_all(t / "tree", budget), expected) << budget;
}

TEST(FolderWalk, ClimbingADeepChainReopensLittle) {
    TempDir t;
    constexpr int kDepth = 600;
    ASSERT_TRUE(create_dir_all(chain(t / "tree", kDepth)));
    size_t opens = 0;
    walk_all(t / "tree", kWalkHandleBudget, &opens);
    // Each level opened once on the way down; reopening from the start at every step up would be
    // some hundred times as many.
    EXPECT_LT(opens, 8u * kDepth);
}

TEST(FolderWalk, AFolderSwappedWhileItsHandleWasClosedIsNotReentered) {
    TempDir t;
    constexpr int kDepth = 12;
    ASSERT_TRUE(create_dir_all(chain(t / "tree", kDepth)));
    auto start = platform::DirHandle::open(t / "tree");
    ASSERT_TRUE(start);
    auto identity = start->stat_self()->identity();
    FolderWalk walk(std::move(*start), identity, 3);
    for (int i = 0; i < kDepth; ++i) ASSERT_TRUE(walk.enter("d")) << i;
    // Level 2's handle has long been closed; its folder goes, and another takes its name.
    std::string swapped = chain(t / "tree", 2);
    ASSERT_TRUE(platform::rename_path(swapped, t / "away"));
    ASSERT_TRUE(create_dir_all(join(swapped, "d")));
    while (walk.depth() > 3) walk.leave();
    auto dir = walk.top_dir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), walk_changed_error());
    EXPECT_TRUE(walk.changed());
    // What is left is the part of the way that is still as it was.
    EXPECT_EQ(walk.depth(), 1u);
    EXPECT_TRUE(walk.top_dir());
}

}  // namespace
}  // namespace quarn::poolguard

// The reap deletes a pool only when the folder it reaches is the one that was judged, and when that
// folder, judged again through the handle the reap holds, is still reclaimable.
#include <gtest/gtest.h>

#include <optional>

#include "base/path.hpp"
#include "platform/file.hpp"
#include "testsupport/support.hpp"
#include "vek-poolguard/src/pools.hpp"
#include "vek-poolguard/src/slot.hpp"

namespace quarn::poolguard {
namespace {

using testing::TempDir;

#define EM "\xE2\x80\x94"

const std::string kTag = "Signature: 8a477f597d28d172789f06886806bc55";

platform::FileIdentity identity_of(const std::string& path) {
    return platform::DirHandle::open(path).value().stat_self().value().identity();
}

TEST(ReapRecheck, Table) {
    struct Case {
        const char* name;
        SlotVerdict judged;     // the row's verdict
        bool judged_elsewhere;  // the row's identity is another folder's
        SlotVerdict now;        // the verdict when judged again
        bool include_owned;
        std::string want;  // the outcome line, with "{p}" for the pool's path
    };
    const Case cases[] = {
        {"still spent", Reclaimable{"r"}, false, Reclaimable{"r again"}, false, "reaped 4 B " EM " {p}"},
        {"another folder under the judged name", Reclaimable{"r"}, true, Reclaimable{"r"}, false,
         "SKIP (changed during the sweep: not the folder that was judged): {p}"},
        {"claimed since", Reclaimable{"r"}, false, InUse{"ci", "holder pid 7 is live", 7}, false,
         "SKIP (IN USE (lane ci, advisory holder pid 7) " EM " holder pid 7 is live): {p}"},
        {"owned since", Reclaimable{"r"}, false, Kept{"/tree"}, false, "SKIP (owned by /tree): {p}"},
        {"owned since, owned pools reaped too", Reclaimable{"r"}, false, Kept{"/tree"}, true,
         "reaped 4 B " EM " {p}"},
        {"no longer a pool", Kept{"/tree"}, false, NotASlot{}, true, "SKIP (not a pool): {p}"},
        {"a stamp with a control character", Reclaimable{"r"}, false, InUse{"c\ni", "x", 7}, false,
         "SKIP (IN USE (lane c\\ni, advisory holder pid 7) " EM " x): {p}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        // Two levels down, so that the reap reaches it from the root by more than one name.
        std::string root = t / "root", pool = join(root, "d", "p");
        t.write("root/d/p/data", "data");
        t.write("root/d/other/data", "data");
        SweepRow row{pool, c.judged, 4, identity_of(c.judged_elsewhere ? join(root, "d", "other") : pool), 2};

        std::optional<platform::FileIdentity> judged_through;
        Classifier classify = [&](const platform::DirHandle& slot, const std::string& folder, size_t links) {
            EXPECT_EQ(folder, pool);
            EXPECT_EQ(links, 2u);  // as the walk counted them
            judged_through = slot.stat_self().value().identity();
            return c.now;
        };
        auto root_dir = platform::DirHandle::open(root);
        LinkIndex links({});
        std::vector<std::string> lines;
        uint64_t reclaimed = reap_rows({row}, c.include_owned, {root, root_dir, links, classify},
                                       [&](const std::string& l) { lines.push_back(l); });

        std::string want = c.want;
        want.replace(want.find("{p}"), 3, pool);
        EXPECT_EQ(lines, std::vector<std::string>{want});
        bool reaped = want.starts_with("reaped");
        EXPECT_EQ(reclaimed, reaped ? 4u : 0u);
        EXPECT_EQ(exists(join(pool, "data")), !reaped);
        // Judged again only when it is the folder judged, and then through the handle the reap holds.
        if (c.judged_elsewhere)
            EXPECT_EQ(judged_through, std::nullopt);
        else
            EXPECT_EQ(judged_through, row.identity);
    }
}

// A verdict read through a held folder is that folder's, whatever has taken its name since: the
// folder judged keeps its own stamp and tag when it is renamed away.
TEST(ReapRecheck, AVerdictIsOnTheFolderHeldNotOnItsName) {
    TempDir t;
    t.write("pools/p/CACHEDIR.TAG", kTag);
    t.write("pools/p/POOL-OWNER.json", stamp_text(OwnerStamp{t / "gone", std::nullopt}));
    t.write("pools/q/CACHEDIR.TAG", kTag);
    t.write("pools/q/POOL-OWNER.json", stamp_text(OwnerStamp{t.path(), std::nullopt}));
    auto never = [](const std::string&, const Holder&) -> LaneVerdict { return LaneUnknown{}; };

    auto held = platform::DirHandle::open(t / "pools/p");
    ASSERT_TRUE(held);
    ASSERT_TRUE(platform::rename_path(t / "pools/p", t / "pools/p.old"));
    ASSERT_TRUE(platform::rename_path(t / "pools/q", t / "pools/p"));
    EXPECT_EQ(classify_slot_with(*held, t / "pools/p", 0, never),
              SlotVerdict(Reclaimable{"owner tree " + t / "gone" + " no longer exists"}));
    EXPECT_EQ(classify_slot_with(t / "pools/p", 0, never), SlotVerdict(Kept{t.path()}));
}

}  // namespace
}  // namespace quarn::poolguard

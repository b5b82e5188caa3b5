// Slot verdicts with injected liveness and lane checks, and the lane check against real git.
#include "vek-poolguard/src/slot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "base/io.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn::poolguard {
namespace {

using platform::Alive;
using platform::Dead;
using platform::Liveness;
using platform::UnknownLiveness;
using testing::GitRepo;
using testing::TempDir;

// Joined by literal concatenation into the expected lane reasons in LaneVerdictGit.Table, between
// the finding and its conclusion.
#define EM "\xE2\x80\x94"

// Written as every slot's CACHEDIR.TAG so the folder is accepted as a slot; UnstampedSlots shows
// that one leading blank before it gives NotASlot instead.
const std::string kTag = "Signature: 8a477f597d28d172789f06886806bc55\n";

// Each row pairs a stamp, a liveness answer and a lane verdict with the one SlotVerdict that
// classify_slot_with must reach; both probes are injected, so no real process or git is involved.
TEST(ClassifySlot, Table) {
    TempDir t;
    // owner exists as a folder, while as_file is a plain file; the table shows that a file at the
    // owner path counts as a missing tree.
    std::string owner = t / "owner";
    ASSERT_TRUE(create_dir_all(owner));
    std::string as_file = t.write("owner-file", "");
    // Every held stamp names pid 4242 with an optional stored start; branch and base stay empty
    // because the lane callback is injected.
    auto held = [](std::string tree, std::optional<uint64_t> started) {
        return OwnerStamp{std::move(tree), Holder{"lane-a", 4242, started, std::nullopt, std::nullopt}};
    };
    struct Case {
        const char* name;
        std::optional<OwnerStamp> stamp;
        Liveness live;
        LaneVerdict lane;
        SlotVerdict want;
    };
    // Used wherever the lane verdict must not decide the case, so the row shows liveness or the
    // owner tree deciding.
    const LaneVerdict done = Done{"landed"};
    // Worked rows: stored start 76 against Alive{77} means the pid now belongs to another process,
    // so the owner tree decides (there gives Kept, gone gives Reclaimable); with no stored start,
    // any Alive counts as live; a dead holder whose lane has not landed stays InUse with the
    // lane's own reason.
    const Case cases[] = {
        {"alive with the stored start", held(owner, 77), Alive{77}, done,
         InUse{"lane-a", "holder pid 4242 is live", 4242}},
        {"alive without a stored start", held(owner, std::nullopt), Alive{77}, done,
         InUse{"lane-a", "holder pid 4242 is live", 4242}},
        {"pid reused, owner tree there", held(owner, 76), Alive{77}, LaneUnknown{}, Kept{owner}},
        {"pid reused, owner tree gone", held(t / "gone", 76), Alive{77}, LaneUnknown{},
         Reclaimable{"owner tree " + t / "gone" + " no longer exists"}},
        {"liveness unknown", held(owner, 1), UnknownLiveness{}, done,
         InUse{"lane-a", "holder pid 4242 cannot be resolved either way, which counts as in use here", 4242}},
        {"dead, lane not landed", held(t / "gone", 1), Dead{}, NotLanded{"not yet"},
         InUse{"lane-a", "not yet", 4242}},
        {"liveness reason wins over the lane's", held(owner, 1), Alive{1}, NotLanded{"not yet"},
         InUse{"lane-a", "holder pid 4242 is live", 4242}},
        {"dead, landed, owner tree there", held(owner, 1), Dead{}, done, Kept{owner}},
        {"dead, landed, owner tree removed", held(t / "gone", 1), Dead{}, done,
         Reclaimable{"owner tree " + t / "gone" + " no longer exists"}},
        {"dead, landed, owner tree is a file", held(as_file, 1), Dead{}, done,
         Reclaimable{"owner tree " + as_file + " no longer exists"}},
        {"released stamp", OwnerStamp{owner, std::nullopt}, Dead{}, done, Kept{owner}},
    };
    // Each case rebuilds the slot from nothing so that the previous case's stamp cannot leak into
    // it; the removal's result is ignored because the first pass finds no slot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string slot = t / "pools/slot";
        (void)remove_dir_all(slot);
        t.write("pools/slot/CACHEDIR.TAG", kTag);
        // Every row carries a stamp, so dereferencing it is sound here.
        ASSERT_TRUE(write_owner_stamp(owner_stamp_path(slot), *c.stamp));
        int lane_calls = 0;
        // The 0 is the count of links pointing at the slot, the number that UnstampedSlots shows
        // in its Kept messages.
        auto verdict = classify_slot_with(
            slot, 0,
            [&](const std::string& tree, const Holder&) {
                ++lane_calls;
                // The lane check is given the stamp's owner tree, not the slot path.
                EXPECT_EQ(tree, c.stamp->owner_tree);
                return c.lane;
            },
            [&](platform::Pid pid) {
                // The liveness probe is given the pid stored in the stamp.
                EXPECT_EQ(pid, 4242u);
                return c.live;
            });
        EXPECT_EQ(verdict, c.want);
        // The lane callback runs exactly once whenever a holder is named, even when liveness alone
        // already settles InUse; a released stamp never reaches it.
        EXPECT_EQ(lane_calls, c.stamp->holder ? 1 : 0);
    }
}

// A stamp that is there but cannot be read whole may name a live holder: the pool counts as in
// use, never as unstamped (which could make it reclaimable).
TEST(ClassifySlot, UnreadableStampCountsAsInUse) {
    TempDir t;
    // The third probe is left at its default; with no holder readable, neither probe can change
    // the verdict.
    auto never = [](const std::string&, const Holder&) -> LaneVerdict { return LaneUnknown{}; };
    struct Case {
        const char* name;
        // Plants the stamp; returns why it could not, else empty.
        std::function<std::string(const std::string& stamp)> plant;
        std::string error;
    };
    // Each row leaves the stamp unreadable in a different way, and the verdict must quote that
    // reader error inside the InUse reason.
    const Case cases[] = {
        {"not UTF-8",
         [](const std::string& p) {
             // The 0xFF byte cannot occur in valid UTF-8, so the read fails on decoding rather
             // than on format.
             return write_whole(p, "{\"owner_tree\": \"/\xFF\"}") ? "" : "cannot write " + p;
         },
         "stream did not contain valid UTF-8"},
        {"a FIFO", [](const std::string& p) { return testing::make_fifo(p); }, "not a regular file"},
        {"a folder", [](const std::string& p) { return create_dir_all(p) ? "" : "cannot create " + p; },
         testing::system_error(testing::Provoked::FolderAsFile).display()},
        {"a dangling link", [](const std::string& p) { return testing::make_file_link("/no/such/stamp", p); },
         testing::system_error(testing::Provoked::MissingFile).display()},
        {"3 GB",  // sparse: it takes no room, and must not be loaded
         [](const std::string& p) {
             // A small valid stamp is written first, so that only its size can make the read fail.
             if (!write_whole(p, "{\"owner_tree\": \"/\"}")) return "cannot write " + p;
             std::error_code ec;
             // 3ULL << 30 is 3221225472 bytes, far above the 65536-byte cap, so the reader must
             // refuse by size before loading anything.
             std::filesystem::resize_file(p, 3ULL << 30, ec);
             return ec ? "cannot extend " + p + ": " + ec.message() : std::string();
         },
         "larger than 65536 bytes"},
    };
    // Planting failures, such as a platform without FIFOs, are gathered here so the cases that
    // could be planted are still checked before the test reports a skip.
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string slot = t / (std::string("u/") + c.name);
        t.write(std::string("u/") + c.name + "/CACHEDIR.TAG", kTag);
        // plant returns an empty string on success and a reason otherwise.
        if (auto why = c.plant(owner_stamp_path(slot)); !why.empty()) {
            skipped += std::string(c.name) + ": " + why + "; ";
            continue;
        }
        // An unreadable stamp yields the label "<unreadable stamp>" and pid 0, since no holder
        // could be read.
        EXPECT_EQ(
            classify_slot_with(slot, 0, never),
            SlotVerdict(InUse{
                "<unreadable stamp>",
                std::string("owner stamp cannot be read: ") + c.error + ", which counts as in use here", 0}));
    }
    // The skip is reported only after the loop, so one unsupported case does not hide the others.
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(ClassifySlot, UnstampedSlots) {
    TempDir t;
    // Any call fails the test, because a slot without a holder must never reach the lane check.
    auto never = [](const std::string&, const Holder&) -> LaneVerdict {
        ADD_FAILURE() << "no holder, no lane check";
        return LaneUnknown{};
    };
    // Creates dir/slot with a valid tag and returns the slot's path, so the folder above it is
    // what the source-tree search inspects.
    auto slot_under = [&](std::string_view dir) {
        t.write(std::string(dir) + "/slot/CACHEDIR.TAG", kTag);
        return t / (std::string(dir) + "/slot");
    };
    // A Cargo.toml file in the folder above the slot makes that folder the enclosing tree, and the
    // slot is kept for it.
    t.write("cargo/Cargo.toml", "");
    EXPECT_EQ(classify_slot_with(slot_under("cargo"), 0, never), SlotVerdict(Kept{t / "cargo"}));
    // A .git file, as a linked worktree has, counts as a source-tree marker just as a manifest
    // does.
    t.write("linked/.git", "gitdir: elsewhere\n");
    EXPECT_EQ(classify_slot_with(slot_under("linked"), 0, never), SlotVerdict(Kept{t / "linked"}));
    t.write("lock/Cargo.lock", "");
    EXPECT_EQ(classify_slot_with(slot_under("lock"), 0, never), SlotVerdict(Kept{t / "lock"}));
    ASSERT_TRUE(create_dir_all(t / "dirtoml/Cargo.toml"));  // a folder by that name is no manifest
    EXPECT_EQ(classify_slot_with(slot_under("dirtoml"), 0, never),
              SlotVerdict(Reclaimable{"no owner stamp, no enclosing source tree, and nothing links to it"}));
    // With no tree above it, a link count of 2 alone keeps the slot, and the same slot with 0
    // links becomes reclaimable.
    EXPECT_EQ(classify_slot_with(slot_under("plain"), 2, never),
              SlotVerdict(Kept{"<unstamped, 2 link(s) point here>"}));
    EXPECT_EQ(classify_slot_with(slot_under("plain"), 0, never),
              SlotVerdict(Reclaimable{"no owner stamp, no enclosing source tree, and nothing links to it"}));
    // A single leading blank invalidates the tag, and the slot is rejected before any stamp is
    // looked at.
    t.write("bad/slot/CACHEDIR.TAG", " " + kTag);
    EXPECT_EQ(classify_slot_with(t / "bad/slot", 0, never), SlotVerdict(NotASlot{}));
    // A readable stamp without an owner tree is no stamp either.
    t.write("plain/slot/POOL-OWNER.json", "{\"lane_label\": \"l\", \"holder_pid\": 1}");
    // Because the stamp lacks an owner tree it is ignored, and the single link decides.
    EXPECT_EQ(classify_slot_with(t / "plain/slot", 1, never),
              SlotVerdict(Kept{"<unstamped, 1 link(s) point here>"}));
    // Neither a bare relative name nor the root yields an enclosing source tree.
    EXPECT_EQ(enclosing_source_tree("slot"), std::nullopt);
    EXPECT_EQ(enclosing_source_tree("/"), std::nullopt);
}

// Uses the real process probe on the test's own pid, with the owner tree missing so that only
// liveness can keep the slot.
TEST(ClassifySlot, RealProbeKeepsOwnProcessAndDropsAnEndedOne) {
    TempDir t;
    t.write("slot/CACHEDIR.TAG", kTag);
    auto self = platform::current_pid();
    auto lane_unknown = [](const std::string&, const Holder&) -> LaneVerdict { return LaneUnknown{}; };
    // Storing the process's actual creation time makes the probe's Alive answer match the stamp.
    Holder h{"lane-a", self, platform::process_creation_time(self), std::nullopt, std::nullopt};
    ASSERT_TRUE(write_owner_stamp(owner_stamp_path(t / "slot"), OwnerStamp{t / "gone", h}));
    EXPECT_EQ(classify_slot_with(t / "slot", 0, lane_unknown),
              SlotVerdict(InUse{"lane-a", "holder pid " + std::to_string(self) + " is live", self}));
    h.holder_started_at = *h.holder_started_at + 1;  // the same pid, another process
    ASSERT_TRUE(write_owner_stamp(owner_stamp_path(t / "slot"), OwnerStamp{t / "gone", h}));
    // A mismatched start marks the holder as gone, and since the owner tree is missing the slot
    // becomes reclaimable.
    EXPECT_EQ(classify_slot_with(t / "slot", 0, lane_unknown),
              SlotVerdict(Reclaimable{"owner tree " + t / "gone" + " no longer exists"}));
    // An empty process list (the list cannot be taken) keeps every holder.
    EXPECT_EQ(
        classify_slot_with(t / "slot", 0, lane_unknown, [](platform::Pid) { return UnknownLiveness{}; }),
        SlotVerdict(InUse{"lane-a",
                          "holder pid " + std::to_string(self) +
                              " cannot be resolved either way, which counts as in use here",
                          self}));
}

// Builds a repository where main stays at base and feat/x is one commit ahead at tip, with main
// checked out.
class LaneVerdictGit : public ::testing::Test {
  protected:
    TempDir t;
    std::unique_ptr<GitRepo> git_repo;
    std::string base, tip;

    void SetUp() override {
        // Without the POSIX programs that git needs, the whole fixture is skipped.
        if (!testing::kNoPosixPrograms.empty()) GTEST_SKIP() << testing::kNoPosixPrograms;
        git_repo = std::make_unique<GitRepo>(t / "repo");
        GitRepo& repo = *git_repo;
        base = repo.commit_file("a", "1\n", "base");
        repo.git({"checkout", "-q", "-b", "feat/x"});
        tip = repo.commit_file("a", "2\n", "lane work");
        repo.git({"checkout", "-q", "main"});
    }
    // Only the branch and the claimed base vary; the label and pid do not matter to the lane
    // check.
    LaneVerdict verdict(std::optional<std::string> branch, std::optional<std::string> lane_base) const {
        return git_lane_verdict(git_repo->env(), git_repo->dir(),
                                Holder{"l", 1, std::nullopt, branch, lane_base});
    }
};

TEST_F(LaneVerdictGit, Table) {
    GitRepo& repo = *git_repo;
    // Without a claimed base, or with a base that names no commit, the lane is unknown.
    EXPECT_EQ(verdict("feat/x", std::nullopt), LaneVerdict(LaneUnknown{}));
    EXPECT_EQ(verdict("feat/x", std::string(40, 'f')), LaneVerdict(LaneUnknown{}));
    // A claimed branch that no longer exists counts as done.
    EXPECT_EQ(verdict("gone", base), LaneVerdict(Done{"lane branch gone no longer exists"}));
    // feat/x's tip is not in main, so the lane has not landed; reasons quote the first 12
    // characters of the hash.
    EXPECT_EQ(verdict("feat/x", base),
              LaneVerdict(NotLanded{"lane tip " + tip.substr(0, 12) +
                                    " is NOT contained in main " EM " the lane has not landed"}));
    // With no branch, the claimed base itself is checked, and base is in main.
    EXPECT_EQ(verdict(std::nullopt, base), LaneVerdict(Done{"lane tip " + base.substr(0, 12) +
                                                            " is contained in main " EM " the lane landed"}));

    // Fast-forwarding main to feat/x puts the tip inside main.
    repo.git({"merge", "-q", "--ff-only", "feat/x"});
    EXPECT_EQ(verdict("feat/x", base), LaneVerdict(Done{"lane tip " + tip.substr(0, 12) +
                                                        " is contained in main " EM " the lane landed"}));

    // origin/main is preferred over main.
    repo.git({"update-ref", "refs/remotes/origin/main", base});
    // origin/main pinned at base outranks main, which now holds the tip.
    EXPECT_EQ(verdict("feat/x", base),
              LaneVerdict(NotLanded{"lane tip " + tip.substr(0, 12) +
                                    " is NOT contained in origin/main " EM " the lane has not landed"}));

    // The branch name re-pointed onto other work.
    repo.git({"checkout", "-q", "--orphan", "other"});
    // An orphan commit shares no history with tip, so the re-pointed feat/x no longer contains the
    // claimed base.
    std::string unrelated = repo.commit_file("b", "x\n", "unrelated");
    repo.git({"branch", "-f", "feat/x", unrelated});
    EXPECT_EQ(
        verdict("feat/x", tip),
        LaneVerdict(Done{"branch feat/x no longer carries the claimed base " + tip.substr(0, 12) +
                         " " EM " the branch name was re-pointed onto other work, which is the branch-level "
                         "twin of a recycled pid"}));

    // With neither origin/main nor main left, there is no mainline to test against, so even the
    // base is unknown.
    repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
    repo.git({"branch", "-D", "main"});
    EXPECT_EQ(verdict(std::nullopt, base), LaneVerdict(LaneUnknown{}));
}

}  // namespace
}  // namespace quarn::poolguard

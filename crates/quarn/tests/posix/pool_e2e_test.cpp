// pool-claim, pool-sweep and pool-release through the real binary, which is started directly so
// that its parent, the default holder, is this test process; and pick-audit's unreadable cwd.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "quarn/tests/pool_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using pool_fixture::kTag;
using testing::GitRepo;
using testing::run_program;
using testing::RunResult;
using testing::start_ticks;
using testing::TempDir;

// Right-aligns a size text in the ten-column field of the sweep's rows: "1023 B" has six
// characters and gets four spaces in front. The texts passed here are never longer than ten
// characters.
std::string pad(const std::string& s) {
    return std::string(10 - s.size(), ' ') + s;
}

// Adds up the lengths of the regular files directly inside `dir` by reading each one whole;
// subfolders and links add nothing. A folder that cannot be listed, missing ones included, counts
// as 0.
uint64_t file_bytes(const std::string& dir) {
    auto entries = list_dir_sorted(dir);
    uint64_t n = 0;
    if (!entries) return n;
    for (const auto& e : *entries)
        if (e.type == NodeKind::File) n += read_bytes(join(dir, e.name)).value().size();
    return n;
}

// Makes the folder hold exactly `total` bytes of files (its other files included).
void fill(const TempDir& t, const std::string& rel, uint64_t total) {
    // Measured before writing, so the tag and any stamp already in the folder are part of `total`
    // and "data" only makes up the rest. `total` must be at least what is already there.
    uint64_t have = file_bytes(t / rel);
    t.write(rel + "/data", std::string(total - have, 'x'));
}

// Each test gets a fresh temporary folder and a repository with one commit. `me` is this process's
// pid as text: the binary names it as the advisory holder whenever no --holder-pid is given.
class PoolE2e : public ::testing::Test {
  protected:
    TempDir t;
    GitRepo repo{t / "repo"};
    std::string base;
    const std::string me = std::to_string(::getpid());

    // Keeps the commit hash, because claims print its first 12 characters and write it whole into
    // the stamp.
    void SetUp() override { base = repo.commit_file("README", "x\n", "base"); }

    // A null `env` means the repository's own environment.
    RunResult quarn(std::vector<std::string> args, const std::string& cwd, const Env* env = nullptr) const {
        return run_program(QUARN_BIN, args, cwd, env ? *env : repo.env());
    }
};

TEST_F(PoolE2e, ClaimWritesTheStampAndTheSweepSeesItsHolderLive) {
    auto r = quarn({"pool-claim", "--pool", "pools/p1", "--label", "lane-a"}, repo.dir());
    ASSERT_EQ(r.code, 0) << r.err;
    // Read after the claim, from this same process: its start time cannot change, so it equals
    // what the claim recorded.
    std::string born = start_ticks(::getpid());
    EXPECT_EQ(r.out, "pool pools/p1 claimed for lane lane-a by " + repo.dir() + " (branch main, base " +
                         base.substr(0, 12) + "; advisory holder pid " + me + ", born " + born + ")\n");
    EXPECT_EQ(r.err, "");
    // The stamp is compared byte for byte, so key order, indentation and the trailing newline are
    // all part of what the claim must write.
    EXPECT_EQ(read_bytes(repo.dir() + "/pools/p1/POOL-OWNER.json").value(),
              "{\n  \"owner_tree\": \"" + repo.dir() +
                  "\",\n  \"lane_label\": \"lane-a\",\n  \"holder_pid\": " + me +
                  ",\n  \"holder_started_at\": " + born +
                  ",\n  \"lane_branch\": \"main\",\n  \"lane_base\": \"" + base +
                  "\",\n  \"written_by\": \"vek-poolguard\"\n}\n");

    // Tagged after the claim, so the stamp is already inside the folder when the sweep measures
    // it.
    t.write("repo/pools/p1/CACHEDIR.TAG", kTag);
    auto s = quarn({"pool-sweep", "--root", "pools", "--reap"}, repo.dir());
    EXPECT_EQ(s.code, 0);
    // The tag and the stamp are the only files in p1, so the expected size follows the stamp's
    // length, which changes with the repository path and the pid. It stays under 1 KB and is
    // therefore printed in bytes.
    uint64_t size = file_bytes(repo.dir() + "/pools/p1");
    EXPECT_EQ(s.out, "build-cache pools under pools:\n  " + pad(std::to_string(size) + " B") +
                         "  pools/p1\n" + "              IN USE (lane lane-a, advisory holder pid " + me +
                         ") " EM " holder pid " + me + " is live\n" + "total " + std::to_string(size) +
                         " B across 1 pool(s); 0 B reclaimable " + "in this sweep's scope\nreclaimed 0 B\n");
    EXPECT_TRUE(is_dir(repo.dir() + "/pools/p1"));
}

// The pool path is resolved against the subfolder, every missing folder on the way is created, and
// the owner tree recorded is the subfolder itself rather than the repository top.
TEST_F(PoolE2e, ClaimFromASubfolderAndOfAMissingPool) {
    ASSERT_TRUE(create_dir_all(repo.dir() + "/sub"));
    // The pool folder does not exist yet; its nearest ancestor is in the same work tree.
    auto r = quarn({"pool-claim", "--label", "l", "--pool", "../cache/deep/p"}, repo.dir() + "/sub");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("pool ../cache/deep/p claimed for lane l by " + repo.dir() + "/sub (branch main"))
        << r.out;
    auto stamp = read_bytes(repo.dir() + "/cache/deep/p/POOL-OWNER.json").value();
    EXPECT_NE(stamp.find("\"owner_tree\": \"" + repo.dir() + "/sub\",\n"), std::string::npos) << stamp;
}

TEST_F(PoolE2e, ClaimRefusalsAndTakeover) {
    GitRepo other(t / "other");
    other.commit_file("f", "", "other base");
    std::string foreign = other.dir() + "/pool";
    auto refused = quarn({"pool-claim", "--pool", foreign, "--label", "l"}, repo.dir());
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "pool claim refused: --pool " + foreign + " belongs to worktree " + other.dir() + ", but cwd " +
                  repo.dir() + " belongs to " + repo.dir() +
                  ". Run pool-claim from the worktree that contains the pool, or pass --foreign-pool "
                  "for a deliberate sequential takeover\n");
    // A refused claim leaves nothing behind, not even the pool folder.
    EXPECT_FALSE(exists(foreign));

    // The same claim with --foreign-pool goes through; it is announced on standard error and still
    // exits 0.
    auto taken = quarn({"pool-claim", "--pool", foreign, "--label", "l", "--foreign-pool"}, repo.dir());
    EXPECT_EQ(taken.code, 0);
    EXPECT_EQ(taken.err, "foreign pool takeover requested: claiming " + foreign + " for cwd worktree " +
                             repo.dir() + " (pool worktree " + other.dir() + ")\n");
    EXPECT_TRUE(is_file(foreign + "/POOL-OWNER.json"));

    ASSERT_TRUE(create_dir_all(t / "outside"));
    auto no_pool_tree = quarn({"pool-claim", "--pool", t / "outside/p", "--label", "l"}, repo.dir());
    EXPECT_EQ(no_pool_tree.code, 2);
    EXPECT_EQ(no_pool_tree.err, "pool claim refused: --pool " + t / "outside/p" +
                                    " is not inside a readable git worktree (cwd " + repo.dir() +
                                    "). Run pool-claim from the worktree that contains the pool\n");

    auto no_cwd_tree = quarn({"pool-claim", "--pool", "p", "--label", "l"}, t / "outside");
    EXPECT_EQ(no_cwd_tree.code, 2);
    EXPECT_EQ(no_cwd_tree.err,
              "pool claim refused: cwd " + t / "outside" +
                  " is not inside a readable git worktree; lane identity cannot be harvested "
                  "safely\n");
}

// A detached HEAD is reported as branch <detached>. Pid 0 has no birth stamp, so the stamp carries
// neither holder_started_at nor lane_branch.
TEST_F(PoolE2e, ClaimIdentityVariants) {
    repo.git({"checkout", "-q", "--detach"});
    auto detached = quarn({"pool-claim", "--pool", "p", "--label", "l", "--holder-pid", "0"}, repo.dir());
    EXPECT_EQ(detached.code, 0);
    EXPECT_EQ(detached.out, "pool p claimed for lane l by " + repo.dir() + " (branch <detached>, base " +
                                base.substr(0, 12) + "; advisory holder pid 0)\n");
    EXPECT_EQ(detached.err, "note: no birth stamp readable for pid 0 " EM
                            " the claim cannot detect              a recycled pid on this platform\n");
    EXPECT_EQ(read_bytes(repo.dir() + "/p/POOL-OWNER.json").value(),
              "{\n  \"owner_tree\": \"" + repo.dir() +
                  "\",\n  \"lane_label\": \"l\",\n  \"holder_pid\": 0,\n" + "  \"lane_base\": \"" + base +
                  "\",\n  \"written_by\": \"vek-poolguard\"\n}\n");

    GitRepo empty(t / "empty");
    auto fresh = quarn({"pool-claim", "--pool", "p", "--label", "l", "--holder-pid", "+" + me}, empty.dir());
    EXPECT_EQ(fresh.code, 0);
    EXPECT_EQ(fresh.out, "pool p claimed for lane l by " + empty.dir() +
                             " (branch main, base <none>; advisory holder pid " + me + ", born " +
                             start_ticks(::getpid()) + ")\n");
    EXPECT_EQ(fresh.err,
              "note: no git identity readable in " + empty.dir() +
                  " " EM
                  " this claim can only be judged by its holder pid, which is the predicate that reads a "
                  "cleared agent session as a finished lane\n");
    EXPECT_EQ(read_bytes(empty.dir() + "/p/POOL-OWNER.json").value().find("lane_base"), std::string::npos);
}

// Every case must exit 2 with nothing on standard output. 4294967296 is 2^32, one past the largest
// 32-bit unsigned value.
TEST_F(PoolE2e, ClaimUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"pool-claim", "--label", "l"},
         "usage: quarn pool-claim --pool <dir> --label <lane> [--holder-pid <pid>] [--foreign-pool]\n"},
        {{"pool-claim", "--pool", "p"}, "a claim needs a --label: it is what the refusal line names\n"},
        {{"pool-claim", "--pool", "p", "--label", "l", "--holder-pid", "abc"},
         "--holder-pid must be a pid\n"},
        {{"pool-claim", "--pool", "p", "--label", "l", "--holder-pid", "-1"}, "--holder-pid must be a pid\n"},
        {{"pool-claim", "--pool", "p", "--label", "l", "--holder-pid", "4294967296"},
         "--holder-pid must be a pid\n"},
        {{"pool-release"}, "usage: quarn pool-release --pool <dir>\n"},
    };
    for (const auto& c : cases) {
        // The last argument tells the three --holder-pid cases apart in a failure message.
        SCOPED_TRACE(c.args.back());
        auto r = quarn(c.args, repo.dir());
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // No refused usage creates the pool folder.
    EXPECT_FALSE(exists(repo.dir() + "/p"));
}

// Without a stamp, release still exits 0. With one, it keeps only owner_tree and adds written_by,
// dropping the holder, label, base and unknown keys.
TEST_F(PoolE2e, Release) {
    std::string pool = t / "pool";
    auto none = quarn({"pool-release", "--pool", pool}, repo.dir());
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "pool " + pool + " holds no stamp " EM " nothing to release\n");

    t.write("pool/POOL-OWNER.json",
            R"({"holder_pid": 12, "owner_tree": "/o", "lane_label": "l", "extra": true, "lane_base": "b"})");
    const std::string released = "{\n  \"owner_tree\": \"/o\",\n  \"written_by\": \"vek-poolguard\"\n}\n";
    // The second round proves release can be repeated: same message, same bytes.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = quarn({"pool-release", "--pool", pool}, repo.dir());
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "pool " + pool + " released (still owned by /o)\n");
        EXPECT_EQ(read_bytes(pool + "/POOL-OWNER.json").value(), released);
    }
}

// One tree with every kind of row: sizes chosen for the size texts, two pools of one size, links
// of both kinds, a live and a dead holder, and pools the walk must not find.
class SweepE2e : public PoolE2e {
  protected:
    std::string root = t / "root";

    // The tag is written first so that fill counts it; the finished folder then holds exactly
    // `size` bytes.
    void slot(const std::string& rel, uint64_t size) {
        t.write("root/" + rel + "/CACHEDIR.TAG", kTag);
        fill(t, "root/" + rel, size);
    }
    void stamp(const std::string& rel, const std::string& text) {
        t.write("root/" + rel + "/POOL-OWNER.json", text);
    }

    void SetUp() override {
        PoolE2e::SetUp();
        // A tagged root, to show the root is never listed as a row.
        t.write("root/CACHEDIR.TAG", kTag);  // the root is never a row of its own
        // 1310720 bytes is 1.25 × 1048576 and prints as "1.2 MB"; dead's 1048576 prints as "1.0
        // MB". Held's 3584 prints as "4 KB", but pool3's 2560 as "2 KB", and pool4's 1023 stays
        // "1023 B".
        slot("big", 1310720);
        // An absolute link out of the pool: the reap of big must leave outside/keep.txt untouched.
        ASSERT_EQ(::symlink((t / "outside").c_str(), (root + "/big/escape").c_str()), 0);
        t.write("outside/keep.txt", "keep");
        // Cargo.toml makes proj a source tree, so proj/target is shown as owned by proj and is not
        // marked reclaimable.
        t.write("root/proj/Cargo.toml", "");
        slot("proj/target", 1600);
        slot("pool3", 2560);
        slot("pool4", 1023);
        t.write("root/links/x", "");
        // One relative and one absolute link: each makes its target show "1 link(s) point here"
        // and keeps it out of a default reap.
        ASSERT_EQ(::symlink("../pool3", (root + "/links/cache").c_str()), 0);
        ASSERT_EQ(::symlink((root + "/pool4").c_str(), (root + "/links/abs").c_str()), 0);

        // The stamp is written before slot, so held's 3584 bytes include it. It names this live
        // process, so the row is IN USE.
        stamp("held", pool_fixture::holder_stamp(t.path(), "lane-h", me, start_ticks(::getpid())));
        slot("held", 3584);
        pid_t child = -1;
        char arg0[] = "true";
        char* argv[] = {arg0, nullptr};
        // /bin/true is spawned and waited for, so its pid names a process that has already ended,
        // for the dead stamp.
        ASSERT_EQ(::posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ), 0);
        ::waitpid(child, nullptr, 0);
        dead_pid = std::to_string(child);
        // The owner tree "removed" is never created, which is the reason the dead row gives.
        stamp("dead", "{\"owner_tree\": \"" + t / "removed" +
                          "\", \"lane_label\": \"lane-d\", \"holder_pid\": " + dead_pid + "}");
        slot("dead", 1048576);

        // A tag cut to 42 bytes does not count, and neither bad nor the well-tagged bad/hidden
        // below it is listed or reaped.
        t.write("root/bad/CACHEDIR.TAG", kTag.substr(0, 42));
        slot("bad/hidden", 50);
        // deep4 sits four folders below the root and is listed; deep5, five below, is neither
        // listed nor reaped.
        slot("a/b/c/deep4", 100);
        slot("a/b/c/d/deep5", 100);
        // eq2 is made before eq1, yet rows of equal size come out by name: eq1, then eq2.
        slot("eq2", 60);
        slot("eq1", 60);
    }

    std::string dead_pid;
};

// Rows run from largest to smallest. A default reap takes only the marked rows, in row order.
TEST_F(SweepE2e, DryRunReapAndIncludeOwned) {
    auto row = [&](const char* size, const std::string& rel, bool mark, const std::string& text) {
        return "  " + pad(size) + "  " + root + "/" + rel + (mark ? "   [reclaimable]" : "") +
               "\n              " + text + "\n";
    };
    const std::string orphan =
        "ORPHANED " EM " no owner stamp, no enclosing source tree, and nothing links to it";
    const std::string one_link = "owned by <unstamped, 1 link(s) point here>";
    std::string rows =
        row("1.2 MB", "big", true, orphan) +
        row("1.0 MB", "dead", true, "ORPHANED " EM " owner tree " + t / "removed" + " no longer exists") +
        row("4 KB", "held", false,
            "IN USE (lane lane-h, advisory holder pid " + me + ") " EM " holder pid " + me + " is live") +
        row("2 KB", "pool3", false, one_link) +
        row("2 KB", "proj/target", false, "owned by " + root + "/proj") +
        row("1023 B", "pool4", false, one_link) + row("100 B", "a/b/c/deep4", true, orphan) +
        row("60 B", "eq1", true, orphan) + row("60 B", "eq2", true, orphan);
    auto dry = quarn({"pool-sweep", "--root", root}, repo.dir());
    EXPECT_EQ(dry.code, 0);
    EXPECT_EQ(dry.out, "build-cache pools under " + root + ":\n" + rows +
                           "total 2.3 MB across 9 pool(s); 2.3 MB " +
                           "reclaimable in this sweep's scope\n\ndry run " EM
                           " nothing was deleted. Add --reap to reclaim the rows marked above.\n");
    EXPECT_EQ(dry.err, "");

    auto reap = quarn({"pool-sweep", "--reap", "--root", root}, repo.dir());
    EXPECT_EQ(reap.code, 0);
    EXPECT_TRUE(reap.out.ends_with("reaped 1.2 MB " EM " " + root + "/big\nreaped 1.0 MB " EM " " + root +
                                   "/dead\nreaped 100 B " EM " " + root +
                                   "/a/b/c/deep4\nreaped 60 B " EM " " + root + "/eq1\nreaped 60 B " EM " " +
                                   root + "/eq2\nreclaimed 2.3 MB\n"))
        << reap.out;
    for (const char* gone : {"big", "dead", "a/b/c/deep4", "eq1", "eq2"})
        EXPECT_FALSE(exists(root + "/" + gone)) << gone;
    EXPECT_EQ(read_bytes(t / "outside/keep.txt").value(), "keep");  // the link inside big was not followed
    for (const char* kept : {"held", "pool3", "pool4", "proj/target", "bad/hidden", "a/b/c/d/deep5"})
        EXPECT_TRUE(is_dir(root + "/" + kept)) << kept;

    // With --include-owned, the four rows left are held 3584, pool3 2560, proj/target 1600 and
    // pool4 1023. They total 8767 B, shown as "9 KB". The reclaimable part leaves out held and
    // comes to 5183 B, shown as "5 KB".
    auto owned = quarn({"pool-sweep", "--root", root, "--include-owned", "--reap"}, repo.dir());
    EXPECT_EQ(owned.code, 0);
    EXPECT_NE(owned.out.find(row("2 KB", "pool3", true, one_link)), std::string::npos) << owned.out;
    EXPECT_NE(owned.out.find("total 9 KB across 4 pool(s); 5 KB reclaimable in this sweep's scope\n"),
              std::string::npos)
        << owned.out;
    for (const char* gone : {"pool3", "pool4", "proj/target"})
        EXPECT_FALSE(exists(root + "/" + gone)) << gone;
    EXPECT_TRUE(is_dir(root + "/held"));
    // Only the pool inside proj goes; the source tree around it stays.
    EXPECT_TRUE(is_dir(root + "/proj"));
}

// A missing root and an empty root give the same empty report and exit 0, with or without --reap.
TEST_F(PoolE2e, SweepOfAMissingOrEmptyRoot) {
    ASSERT_TRUE(create_dir_all(t / "empty"));
    for (std::string r : {t / "missing", t / "empty"}) {
        SCOPED_TRACE(r);
        auto dry = quarn({"pool-sweep", "--root", r}, repo.dir());
        EXPECT_EQ(dry.out,
                  "build-cache pools under " + r +
                      ":\ntotal 0 B across 0 pool(s); 0 B reclaimable in this sweep's scope\n\ndry run " EM
                      " nothing was deleted. Add --reap to reclaim the rows marked above.\n");
        auto reap = quarn({"pool-sweep", "--reap", "--root", r}, repo.dir());
        EXPECT_EQ(
            reap.out,
            "build-cache pools under " + r +
                ":\ntotal 0 B across 0 pool(s); 0 B reclaimable in this sweep's scope\nreclaimed 0 B\n");
        EXPECT_EQ(reap.code, 0);
    }
    // Without --root: the current folder.
    auto here = quarn({"pool-sweep"}, t / "empty");
    EXPECT_TRUE(here.out.starts_with("build-cache pools under " + t / "empty" + ":\n")) << here.out;
}

// The shell enters the folder, removes it and then starts the binary, so the binary's current
// folder no longer exists. The folder is made again each round because rmdir took it away.
TEST_F(PoolE2e, UnreadableCurrentFolderStops) {
    for (std::vector<std::string> cmd :
         {std::vector<std::string>{"pick-audit", "--range", "a..b", "--lane", "c..d"},
          {"pool-sweep"},
          {"pool-claim", "--pool", "p", "--label", "l", "--holder-pid", "0"}}) {
        SCOPED_TRACE(cmd[0]);
        std::string dir = t / "doomed";
        ASSERT_TRUE(create_dir_all(dir));
        std::vector<std::string> args = {"-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"", "sh", dir,
                                         QUARN_BIN};
        args.insert(args.end(), cmd.begin(), cmd.end());
        auto r = run_program("/bin/sh", args, t.path(), repo.env());
        // Every command stops with 101, and standard error ends with the "cwd" context line.
        EXPECT_EQ(r.code, 101);
        EXPECT_TRUE(r.err.ends_with(":\ncwd\n")) << r.err;
    }
}

}  // namespace
}  // namespace quarn

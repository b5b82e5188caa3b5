// pick-audit against real git in temporary repositories: every fidelity class, pairing by subject
// and by --pair, the exit codes, and a user configuration that colours git's output.
#include "quarn/src/pick_audit.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "crypto/src/sha.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::GitRepo;
using testing::run_cli;
using testing::TempDir;

// Spliced into the expected texts by literal adjacency, so each report line carries the exact
// bytes the tool prints; the whole-report test also checks that these bytes reach stdout.
#define EM "\xE2\x80\x94"

// Strips every trailing LF (an empty string stays empty), so a commit id read from commit-tree or
// rev-parse can be compared and concatenated like the ids commit_file returns.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The digest of changed lines computed here from their text, not from a patch.
std::string digest_of(std::string_view joined_lines) {
    // SHA-256 of the text, in lower hex, cut to its first 12 characters. Callers join the lines
    // with an LF after each one, as in "+a1\n+a2\n", which is the form the digest test shows
    // lines_digest hashing.
    return hex_lower(crypto::sha256(joined_lines)).substr(0, 12);
}

// Each case fixes the whole result, order and count included: only added or removed lines survive,
// each keeping its sign.
TEST(PickAuditUnits, ChangedLines) {
    struct Case {
        const char* name;
        std::string_view patch;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"headers and context skipped",
         "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1,2 @@\n ctx\n-old\n+new\n+more\n",
         {"-old", "+new", "+more"}},
        // An added line whose own text starts with "++" looks like a header and is not counted.
        {"added ++ text and removed -- text skipped", "+++x\n+ok\n---y\n-ok\n", {"+ok", "-ok"}},
        {"CR before LF dropped", "+a\r\n-b\r\n", {"+a", "-b"}},
        {"last line without LF kept, its CR too", "+a\n+b\r", {"+a", "+b\r"}},
        {"empty patch", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(changed_lines(c.patch), c.want);
    }
}

// The expected digests are the first 12 hex characters of sha256sum for the texts named in the
// comment, so lines_digest ends each line with an LF before hashing.
TEST(PickAuditUnits, DigestAndClasses) {
    // printf '' | sha256sum; printf '+c\n' | sha256sum
    EXPECT_EQ(lines_digest({}), "e3b0c44298fc");
    EXPECT_EQ(lines_digest({"+c"}), "59e5d0fb3c86");
    // Fewer pick lines than lane lines is Loss; the same lines in the same order is Match; the
    // same count in another order is Drift.
    EXPECT_EQ(classify_fidelity({"+a", "+b"}, {"+a"}), Fidelity::Loss);
    EXPECT_EQ(classify_fidelity({"+a", "+b"}, {"+a", "+b"}), Fidelity::Match);
    EXPECT_EQ(classify_fidelity({"+a", "+b"}, {"+b", "+a"}), Fidelity::Drift);
    // The split is at the first colon only, so the pick half keeps "b:c"; ":" yields two empty
    // halves rather than a refusal, and only a word with no colon at all is refused.
    EXPECT_EQ(parse_pair("a:b:c"), (PickPair{"a", "b:c"}));
    EXPECT_EQ(parse_pair(":"), (PickPair{"", ""}));
    EXPECT_EQ(parse_pair("ab"), std::nullopt);
}

// base, then a lane with A, B, C and two commits sharing one subject, and an assembly branch whose
// picks were made by hand: D (no source), A' faithful, C' one line edited, B' one line dropped,
// E' with the shared subject, and a merge commit.
class PickAudit : public ::testing::Test {
  protected:
    // Declared before repo so that the repository's folder exists first and is removed last.
    TempDir t;
    GitRepo repo{t / "repo"};
    // Commit ids filled by SetUp; a2, c2, b2 and e3 are the assembly's hand-made picks of a, c, b
    // and e1.
    std::string base, a, b, c, e1, e2, d, a2, c2, b2, e3, merge;

    void SetUp() override {
        // Every file starts out holding "base", so each later commit only adds or changes lines
        // after it; base is the id of the fifth of these commits.
        for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.commit_file(f, "base\n", "base");
        base = repo.commit_file("e.txt", "base\n", "base");
        repo.git({"checkout", "-q", "-b", "lane"});
        a = repo.commit_file("a.txt", "base\na1\na2\n", "add a");
        b = repo.commit_file("b.txt", "base\nb1\nb2\nb3\n", "add b");
        c = repo.commit_file("c.txt", "base\nc1\nc2\n", "add c");
        // e1 and e2 share a subject, so a pick carrying it has two lane sources and stays
        // AMBIGUOUS unless --pair settles it.
        e1 = repo.commit_file("e.txt", "base\ne1\n", "shared subject");
        e2 = repo.commit_file("e.txt", "base\ne1\ne2\n", "shared subject");
        // The assembly starts again from base, so its picks are new commits that reach the lane's
        // content without sharing any commit with the lane.
        repo.git({"checkout", "-q", "-b", "asm", base});
        d = repo.commit_file("d.txt", "base\nd1\n", "only on the assembly");
        a2 = repo.commit_file("a.txt", "base\na1\na2\n", "add a");
        // Two added lines on both sides, but the second differs ("C2" against "c2"): DRIFT.
        c2 = repo.commit_file("c.txt", "base\nc1\nC2\n", "add c");
        // "b2" is dropped, so the lane carries three lines and the pick two: LOSS, shown as "count
        // 3/2".
        b2 = repo.commit_file("b.txt", "base\nb1\nb3\n", "add b");
        e3 = repo.commit_file("e.txt", "base\ne1\n", "shared subject");
        // A merge of base into the assembly that keeps HEAD's tree, so it changes nothing; the
        // audit lists commits with --no-merges and must leave it out of the report.
        merge = trimmed(
            repo.git({"commit-tree", "HEAD^{tree}", "-p", "HEAD", "-p", base, "-m", "merge base in"}));
        // Moves asm onto the merge, so asm..asm is empty and "asm" resolves to the same commit as
        // merge.
        repo.git({"reset", "-q", "--hard", merge});
    }

    // An empty env means the repository's own; the subcommand and --repo go in front of the
    // caller's words.
    testing::HandlerRun audit(Words words, Env env = {}) const {
        if (env.vars.empty()) env = repo.env();
        words.insert(words.begin(), {"pick-audit", "--repo", repo.dir()});
        return run_cli(words, env);
    }

    // The short form the report prints for commit ids.
    static std::string s8(const std::string& sha) { return sha.substr(0, 8); }
};

// Picks appear in the assembly's commit order, oldest first; count and digest columns read
// lane/pick.
TEST_F(PickAudit, WholeReportWithEveryClass) {
    auto r = audit({"--range", base + "..asm", "--lane", base + "..lane"});
    std::string want =
        "pick-fidelity audit of " + base + "..asm against " + base + "..lane:\n" + "  UNPAIRED " + s8(d) +
        "  no lane source carries this subject :: only on the assembly\n" + "  MATCH " + s8(a2) + " <- " +
        s8(a) + "  count 2/2  digest " + digest_of("+a1\n+a2\n") + "/" + digest_of("+a1\n+a2\n") +
        "  :: add a\n" + "  DRIFT " + s8(c2) + " <- " + s8(c) + "  count 2/2  digest " +
        digest_of("+c1\n+c2\n") + "/" + digest_of("+c1\n+C2\n") + "  :: add c\n" + "  LOSS " + s8(b2) +
        " <- " + s8(b) + "  count 3/2  digest " + digest_of("+b1\n+b2\n+b3\n") + "/" +
        digest_of("+b1\n+b3\n") + "  :: add b\n" + "  AMBIGUOUS " + s8(e3) +
        "  2 lane sources share this subject; pass --pair :: shared subject\n" +
        "pick-audit: 5 picks " EM " 1 match, 1 drift, 1 loss, 2 unclassified\n" +
        "  DRIFT is the benign class (same count, different lines) and needs a human read, not a rerun.\n";
    EXPECT_EQ(r.out, want);
    // A loss gives exit code 1 and is named on stderr together with the unclassified picks.
    EXPECT_EQ(r.err, "pick-audit: FIDELITY LOSS on 1 pick(s) " EM
                     " a resolution changed how many lines the pick carried\n"
                     "pick-audit: 2 pick(s) could not be classified " EM " unaudited, not passing\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\xE2\x80\x94"), std::string::npos);
    EXPECT_EQ(r.out.find("merge base in"), std::string::npos);
}

// GIT_CONFIG_COUNT with its KEY_0/VALUE_0 pair adds a setting through the environment alone;
// forcing colour on must leave every output byte unchanged.
TEST_F(PickAudit, ColouredGitConfigurationChangesNothing) {
    auto plain = audit({"--range", base + "..asm", "--lane", base + "..lane"});
    for (const char* key : {"color.ui", "color.diff"}) {
        SCOPED_TRACE(key);
        Env env = repo.env();
        env.set("GIT_CONFIG_COUNT", "1");
        env.set("GIT_CONFIG_KEY_0", key);
        env.set("GIT_CONFIG_VALUE_0", "always");
        auto coloured = audit({"--range", base + "..asm", "--lane", base + "..lane"}, env);
        EXPECT_EQ(coloured.code, 1);
        EXPECT_EQ(coloured.out, plain.out);
        EXPECT_EQ(coloured.err, plain.err);
    }
}

// Across these cases, 0 means pass, 3 means nothing was lost but some picks stayed unclassified,
// and the whole-report test shows 1 for a loss.
TEST_F(PickAudit, ExitCodes) {
    struct Case {
        const char* name;
        Words words;
        int code;
        std::string tail;  // the end of stdout
        std::string err;
    };
    // Both --pair cases end the same way: e3, the single pick in b2..e3, is matched against e1.
    const std::string settled = "  MATCH " + s8(e3) + " <- " + s8(e1) + "  count 1/1  digest " +
                                digest_of("+e1\n") + "/" + digest_of("+e1\n") + "  :: shared subject\n" +
                                "pick-audit: 1 picks " EM " 1 match, 0 drift, 0 loss, 0 unclassified\n";
    // d..c2 holds a2 (MATCH) and c2 (DRIFT); base..d holds only d, which has no lane source;
    // asm..asm is empty, so the run passes but prints the zero-picks warning.
    const Case cases[] = {
        {"match and drift only pass",
         {"--range", d + ".." + c2, "--lane", base + "..lane"},
         0,
         "pick-audit: 2 picks " EM " 1 match, 1 drift, 0 loss, 0 unclassified\n"
         "  DRIFT is the benign class (same count, different lines) and needs a human read, not a rerun.\n",
         ""},
        {"only unpaired is 3",
         {"--range", base + ".." + d, "--lane", base + "..lane"},
         3,
         "pick-audit: 1 picks " EM " 0 match, 0 drift, 0 loss, 1 unclassified\n",
         "pick-audit: 1 pick(s) could not be classified " EM " unaudited, not passing\n"},
        {"no picks pass with a warning",
         {"--range", "asm..asm", "--lane", base + "..lane"},
         0,
         "pick-audit: 0 picks " EM " 0 match, 0 drift, 0 loss, 0 unclassified\n"
         "  ZERO PICKS IN RANGE " EM
         " this is not a pass. A merge-composed assembly has no picks to audit and "
         "keeps the blob-fidelity parity leg instead; check the range before quoting this silence.\n",
         ""},
        {"--pair by branch name and short id settles the ambiguity",
         {"--range", b2 + ".." + e3, "--lane", base + "..lane", "--pair", "lane~1:" + e3.substr(0, 7)},
         0,
         settled,
         ""},
        {"a pair whose pick revision does not resolve is not used; the next one is",
         {"--range", b2 + ".." + e3, "--lane", base + "..lane", "--pair", e2 + ":no-such-rev", "--pair",
          e1 + ":asm~1"},
         0,
         settled,
         ""},
        {"a lane range repeated counts its commits twice",
         {"--range", d + ".." + a2, "--lane", base + "..lane", "--lane", base + "..lane", "--lane"},
         3,
         "  AMBIGUOUS " + s8(a2) +
             "  2 lane sources share this subject; pass --pair :: add a\n"
             "pick-audit: 1 picks " EM " 0 match, 0 drift, 0 loss, 1 unclassified\n",
         "pick-audit: 1 pick(s) could not be classified " EM " unaudited, not passing\n"},
    };
    // Only the end of stdout is compared, so the lines for earlier picks need not be spelt out.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto r = audit(k.words);
        EXPECT_EQ(r.code, k.code);
        EXPECT_TRUE(r.out.ends_with(k.tail)) << r.out;
        EXPECT_EQ(r.err, k.err);
    }
}

// A lane commit with an empty subject cannot be paired by subject at all; --pair is the only way
// to pair it.
TEST_F(PickAudit, EmptySubjectLaneCommitThroughPair) {
    repo.git({"checkout", "-q", "-b", "lane2", base});
    repo.commit_file("f.txt", "f\n", "placeholder");
    // Amending gives a new id, so the commit is read back with rev-parse instead of using
    // commit_file's result.
    repo.git({"commit", "-q", "--amend", "--allow-empty-message", "-m", ""});
    std::string f = trimmed(repo.git({"rev-parse", "HEAD"}));
    repo.git({"checkout", "-q", "-b", "asm2", base});
    std::string f2 = repo.commit_file("f.txt", "f\n", "carry f");
    auto r = audit({"--range", base + "..asm2", "--lane", base + "..lane2", "--pair", f + ":" + f2});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("  MATCH " + s8(f2) + " <- " + s8(f) + "  count 1/1"), std::string::npos) << r.out;
}

TEST_F(PickAudit, UsageAndGitErrors) {
    const std::string usage =
        "usage: quarn pick-audit --range <base>..<head> --lane <base>..<tip> [--lane <base>..<tip>] [--pair "
        "<lane-rev>:<pick-rev>] [--repo <dir>]\n";
    // Without --range, or with a --lane that has no value, the usage line is printed.
    EXPECT_EQ(run_cli({"pick-audit", "--lane", "a..b"}).err, usage);
    EXPECT_EQ(run_cli({"pick-audit", "--range", "a..b", "--lane"}).err, usage);
    // The second --pair has no colon and is refused even though the first one is well formed.
    auto no_colon =
        run_cli({"pick-audit", "--range", "a..b", "--lane", "c..d", "--pair", "x:y", "--pair", "xy"});
    EXPECT_EQ(no_colon.code, 2);
    EXPECT_EQ(no_colon.err, "pick-audit: --pair takes <lane-rev>:<pick-rev>, got xy\n");

    // An unresolvable range fails with code 2 before any report line is written to stdout.
    auto bad_range = audit({"--range", "nope..asm", "--lane", base + "..lane"});
    EXPECT_EQ(bad_range.code, 2);
    EXPECT_EQ(bad_range.out, "");
    EXPECT_TRUE(
        bad_range.err.starts_with("pick-audit: git rev-list --no-merges --reverse --format=%H%x1f%s "
                                  "--end-of-options nope..asm failed: fatal:"))
        << bad_range.err;
    // git's message is several lines; it is shown as one.
    EXPECT_EQ(std::count(bad_range.err.begin(), bad_range.err.end(), '\n'), 1);

    auto bad_lane_rev =
        audit({"--range", b2 + ".." + e3, "--lane", base + "..lane", "--pair", "no-such-lane:" + e3});
    EXPECT_EQ(bad_lane_rev.code, 2);
    EXPECT_TRUE(bad_lane_rev.err.starts_with(
        "pick-audit: git log -1 --format=%H%x1f%s --end-of-options no-such-lane failed: fatal:"))
        << bad_lane_rev.err;

    // PATH names a folder without git, so starting git fails and the operating system's error is
    // shown, not git's.
    Env no_git = repo.env();
    no_git.set("PATH", t.path());
    auto missing = audit({"--range", "a..b", "--lane", "c..d"}, no_git);
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err,
              "pick-audit: git rev-list --no-merges --reverse --format=%H%x1f%s --end-of-options a..b: No "
              "such file "
              "or directory (os error 2)\n");
}

// Behind the handler's own refusal, git itself is told where its options end: a word from outside
// is read as a revision even when it looks like an option.
TEST_F(PickAudit, EveryGitCallReadsOutsideWordsAsRevisions) {
    // keep serves as a canary: if git took the word as its own option, it would truncate this
    // file.
    std::string keep = t.write("keep.txt", "precious\n");
    const std::string word = "--output=" + keep;
    const Env& env = repo.env();
    auto commits = rev_list_commits(env, repo.dir(), word);
    ASSERT_FALSE(commits);
    EXPECT_TRUE(commits.error().starts_with(
        "git rev-list --no-merges --reverse --format=%H%x1f%s --end-of-options " + word + " failed: fatal: "))
        << commits.error();
    auto commit = read_commit(env, repo.dir(), word);
    ASSERT_FALSE(commit);
    EXPECT_TRUE(
        commit.error().starts_with("git log -1 --format=%H%x1f%s --end-of-options " + word + " failed: "))
        << commit.error();
    auto patch = show_patch(env, repo.dir(), word);
    ASSERT_FALSE(patch);
    EXPECT_TRUE(
        patch.error().starts_with("git show --no-color --format= --end-of-options " + word + " failed: "))
        << patch.error();
    // An unresolvable word is never the same commit; asm and merge are the same because SetUp
    // reset asm onto the merge.
    EXPECT_FALSE(same_commit(env, repo.dir(), word, word));
    EXPECT_TRUE(same_commit(env, repo.dir(), "asm", merge));
    EXPECT_EQ(testing::read_file(keep), "precious\n");
}

}  // namespace
}  // namespace quarn

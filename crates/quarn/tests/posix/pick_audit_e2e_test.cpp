// pick-audit through the real binary: a revision from the command line that git would read as one
// of its own options ("--output=<file>" truncates that file) is refused before git runs at all.
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::GitRepo;
using testing::read_file;
using testing::TempDir;

TEST(PickAuditE2e, ARevisionThatLooksLikeAnOptionNeverReachesGit) {
    TempDir t;
    GitRepo repo{t / "repo"};
    std::string base = repo.commit_file("a.txt", "a\n", "base");
    std::string head = repo.commit_file("a.txt", "a\nb\n", "add b");
    const std::string keep = t / "keep.txt";
    // Every git call is logged, then handed to the real git.
    FakeBin bin{t / "bin"};
    bin.add_logger("git", "exec /usr/bin/git \"$@\"");
    Env env = repo.env();
    env.set("PATH", bin.path_value());

    const std::string range = base + "..main", output = "--output=" + keep;
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string refused;  // as the line shows it
    };
    const std::vector<Case> cases = {
        {"--range", {"--range", output, "--lane", range}, output},
        {"--lane", {"--range", range, "--lane", range, "--lane", output}, output},
        {"--pair lane half", {"--range", range, "--lane", range, "--pair", output + ":" + head}, output},
        {"--pair pick half", {"--range", range, "--lane", range, "--pair", head + ":" + output}, output},
        {"escaped", {"--range", "-x\n\x1b[2K", "--lane", range}, "-x\\n\\u{1b}[2K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.write("keep.txt", "precious\n");
        (void)remove_file(bin.dir() + "/git.log");
        std::vector<std::string> args = {"pick-audit", "--repo", repo.dir()};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto r = testing::run_program(QUARN_BIN, args, t.path(), env);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pick-audit: not a revision: " + c.refused + "\n");
        EXPECT_EQ(read_file(keep), "precious\n");
        EXPECT_EQ(bin.log("git"), "");
    }

    // The same words with real revisions do reach git (through the logger).
    auto r = testing::run_program(
        QUARN_BIN,
        {"pick-audit", "--repo", repo.dir(), "--range", range, "--lane", range, "--pair", head + ":" + head},
        t.path(), env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(bin.log("git"), "");
}

}  // namespace
}  // namespace quarn

// binedge-check and perjob-map through the real binary, run from inside temporary git repositories:
// with a fake cargo that prints metadata (and logs how it was called), with real cargo on a real
// workspace when cargo is at hand, and with the ten published workflow files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "fake_tools_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::find_real_cargo;
using testing::RunResult;

// A fake cargo: logs its folder and arguments, then prints metadata whose manifests lie under $PWD.
std::string fake_metadata_cargo(const std::string& log) {
    // The script first writes the folder it was started in to the log, truncating it, then appends
    // each argument on a line of its own. The heredoc delimiter is unquoted, so $PWD expands and
    // every manifest_path lies under the folder cargo ran in. The metadata declares two bin
    // targets, probe and gh_fixture, both in package tools, while app has only a library.
    return "pwd > '" + log + "'; for a in \"$@\"; do echo \"$a\" >> '" + log +
           "'; done\n"
           "cat <<EOF\n"
           "{\"packages\":[{\"name\":\"tools\",\"manifest_path\":\"$PWD/tools/Cargo.toml\",\"targets\":["
           "{\"kind\":[\"lib\"],\"name\":\"tools\"},{\"kind\":[\"bin\"],\"name\":\"probe\"},"
           "{\"kind\":[\"bin\"],\"name\":\"gh_fixture\"}]},"
           "{\"name\":\"app\",\"manifest_path\":\"$PWD/app/"
           "Cargo.toml\",\"targets\":[{\"kind\":[\"lib\"],\"name\":"
           "\"app\"}]}]}\n"
           "EOF\n";
}

// Runs the built binary against a temporary git repository with a fake cargo on PATH; every test
// here starts from that shared state.
class AuditE2e : public testing::FakeToolsTest {
  protected:
    // Writes the file under the repository folder and stages it. The sites, workflows and scripts
    // below are found through the staged files, so a file written without this call stays unseen;
    // the "--" keeps a name from being read as an option.
    void add(const std::string& rel, const std::string& text) const {
        t.write("repo/" + rel, text);
        repo.git({"add", "--", rel});
    }
    // An empty cwd means the repository's top level, which is what the cases of ModelStops with an
    // empty folder rely on.
    RunResult quarn(const std::vector<std::string>& args, const std::string& cwd = {}) const {
        return testing::run_program(QUARN_E2E_BIN, args, cwd.empty() ? repo.dir() : cwd, env);
    }
    // The small workspace: a guaranteed fixture site and three sites that need a build of probe.
    void workspace() const {
        // A same-package integration test naming gh_fixture: the one GUARANTEED site in the
        // reports below.
        add("tools/tests/it.rs", "fixture_bin(\"gh_fixture\");\n");
        add("app/tests/a.rs", "\nenv!(\"CARGO_BIN_EXE_probe\");\n");
        // A unit-code site in app that uses probe from tools, so it needs an explicit build.
        add("app/src/lib.rs", "sibling_bin(\"probe\")\n");
        // A unit-code site inside tools itself; it is still counted as needing a build, as the RED
        // list shows.
        add("tools/src/lib.rs", "format!(\"probe{}\", EXE)\n");
    }
};

// Runs from the app subfolder to show that the top level is found and cargo is started there.
TEST_F(AuditE2e, BinedgeWithFakeCargo) {
    std::string log = t / "cargo.log";
    fake.add("cargo", fake_metadata_cargo(log));
    workspace();
    RunResult r = quarn({"binedge-check"}, repo.dir() + "/app");
    // Exit 1 because three sites need a build and no workflow declares one.
    EXPECT_EQ(r.code, 1) << r.err;
    // The RED entries come out sorted by path. Each fix line names the package that owns probe,
    // not the package that consumes it.
    EXPECT_EQ(r.out,
              "bin targets: 2   consumer sites: 4\n"
              "  GUARANTEED (same-pkg integration test): 1\n"
              "  NEEDS EXPLICIT BUILD:                   3\n"
              "  declared prebuilds: (none - negative control)\n"
              "  RED (needs a build, has no prebuild):   3\n"
              "    app/src/lib.rs:1  probe (owned by tools, consumer app, unit)\n"
              "        fix: cargo build -p tools --bin probe\n"
              "    app/tests/a.rs:2  probe (owned by tools, consumer app, integration)\n"
              "        fix: cargo build -p tools --bin probe\n"
              "    tools/src/lib.rs:1  probe (owned by tools, consumer tools, unit)\n"
              "        fix: cargo build -p tools --bin probe\n"
              "\nFALSE-POSITIVE ARM (the same-package fixture sites):\n"
              "  classified GUARANTEED: 1   wrongly flagged: 0\n");
    EXPECT_EQ(r.err, "");
    // From a subfolder, cargo still runs in the top level, with exactly these arguments.
    EXPECT_EQ(testing::read_file(log), repo.dir() + "\nmetadata\n--no-deps\n--format-version\n1\n");

    // A workflow step that builds probe counts as a declared prebuild for all three RED sites.
    add(".github/workflows/ci.yml",
        "jobs:\n  a:\n    steps:\n      - run: cargo build -p tools --bin probe\n");
    r = quarn({"binedge-check"});
    // With nothing left RED the exit code drops to 0.
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  declared prebuilds: probe\n  RED (needs a build, has no prebuild):   0\n"),
              std::string::npos);
}

// Each failure in building the model must stop both subcommands alike: exit 101, empty stdout, and
// stderr ending in the given message on a line of its own.
TEST_F(AuditE2e, ModelStops) {
    workspace();
    // A PATH folder holding only a git wrapper, so git still works but no cargo can be found.
    std::string no_cargo_path = t / "nocargo";
    FakeBin only_git(no_cargo_path);
    only_git.add("git", "exec /usr/bin/git \"$@\"");
    // A folder outside the repository, for the case where no work tree encloses the run.
    std::string outside = t / "outside";
    (void)create_dir_all(outside);
    struct Case {
        const char* name;
        std::string cargo;  // the fake cargo's body; empty: none on PATH
        std::string cwd;
        std::string message;
    } cases[] = {
        {"outside any work tree", "exit 0", outside, "not inside a git work tree"},
        {"cargo not on PATH", "", "", "run cargo metadata: No such file or directory (os error 2)"},
        {"cargo fails", "echo boom >&2; exit 101", "", "cargo metadata failed: boom\\n"},
        {"cargo prints no JSON", "echo hello", "",
         "parse cargo metadata JSON: expected value at line 1 column 1"},
        {"a bin target without a name",
         "echo '{\"packages\":[{\"name\":\"a\",\"manifest_path\":\"/x/Cargo.toml\","
         "\"targets\":[{\"kind\":[\"bin\"]}]}]}'",
         "", "target name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PATH is changed only for the case without cargo; restoring the saved environment at the
        // end of each pass keeps that change out of the later cases.
        Env saved = env;
        // An empty body means no cargo at all; any other body replaces the previous fake cargo.
        if (c.cargo.empty())
            env.set("PATH", no_cargo_path);
        else
            fake.add("cargo", c.cargo);
        for (const char* sub : {"binedge-check", "perjob-map"}) {
            RunResult r = quarn({sub}, c.cwd);
            EXPECT_EQ(r.code, 101) << sub;
            EXPECT_EQ(r.out, "") << sub;
            // Only the tail is checked: whatever text comes before the last ":\n" is left open.
            EXPECT_TRUE(r.err.ends_with(":\n" + c.message + "\n")) << sub << ": " << r.err;
        }
        env = saved;
    }
}

TEST_F(AuditE2e, PerjobMapVerdicts) {
    fake.add("cargo", fake_metadata_cargo(t / "cargo.log"));
    workspace();
    // The gh_fixture use under tests/common appears in no row's needs column below.
    add("app/tests/common/mod.rs", "env!(\"CARGO_BIN_EXE_gh_fixture\");\n");  // no test of its own
    // Three jobs. In none, a narrow test runs after only cargo check. In pre, probe is built
    // first. In ws, a workspace-wide nextest run comes before the narrow one. The non-narrow
    // commands give no rows.
    add(".github/workflows/ci.yml",
        "on: push\njobs:\n"
        "  none:\n    steps:\n      - run: cargo check\n      - run: cargo test -p app --test a\n"
        "  pre:\n    steps:\n      - run: cargo build -p tools --bin probe\n      - run: cargo test -p app "
        "-p tools\n"
        "  ws:\n    steps:\n      - run: cargo nextest run --workspace\n      - run: cargo nextest run -p "
        "app\n");
    // The commented-out line in the script yields no row; only the real command appears, as a
    // (script) row.
    add(".github/scripts/t.sh", "#!/bin/sh\n# cargo test -p app\ncargo test -p app --test a\n");
    RunResult r = quarn({"perjob-map", "ignored"});
    // Exit 1 because the row for job none is UNGUARANTEED.
    EXPECT_EQ(r.code, 1) << r.err;
    // The ci.yml rows give the count of 3 narrow cross-package invocations, and only NONE counts
    // as UNGUARANTEED. The script row is counted on its own line, as UNMODELLED.
    EXPECT_EQ(r.out,
              "workflow     job                    invocation                               needs            "
              "          "
              "verdict\n" +
                  std::string(118, '-') +
                  "\n"
                  "ci.yml       none                   cargo test -p app --test a               probe        "
                  "        "
                  "      NONE  MISSING=probe\n"
                  "ci.yml       pre                    cargo test -p app -p tools               probe        "
                  "        "
                  "      PREBUILD\n"
                  "ci.yml       ws                     cargo nextest run -p app                 probe        "
                  "        "
                  "      WORKSPACE\n"
                  "t.sh         (script)               cargo test -p app --test a               probe        "
                  "        "
                  "      UNMODELLED  MISSING=probe\n"
                  "\n"
                  "narrow invocations consuming cross-package bins: 3   UNGUARANTEED: 1\n"
                  "narrow invocations inside CI scripts (this model cannot see what a job built before "
                  "them): 1   of "
                  "those consuming cross-package bins: 1\n"
                  "A zero above is a fact about TODAY'S workflows. This is a drift guard: it catches the day "
                  "a narrow "
                  "invocation lands in a job that does not build what it consumes.\n");
    EXPECT_EQ(r.err, "");

    // A workflow the reader refuses: nothing on stdout.
    add(".github/workflows/x.yml", "jobs:\n  a: # first job\n    steps:\n      - run: cargo test\n");
    r = quarn({"perjob-map"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quarn perjob-map: .github/workflows/x.yml: a `run:` at line 4 precedes any job\n");
}

// The baseline is written by replacing its name, so a link there keeps pointing at an untouched
// file and a FIFO there is replaced; a FIFO read as the baseline reads as empty, at once.
TEST_F(AuditE2e, BaselineNameHoldingALinkOrAFifo) {
    fake.add("cargo", fake_metadata_cargo(t / "cargo.log"));
    workspace();
    // The fixed place, relative to the top level, where --baseline reads and --write-baseline
    // writes.
    const std::string baseline = repo.dir() + "/crates/quarn/binedge-baseline.tsv";
    // The parent folder must exist before a link or FIFO can be planted there.
    ASSERT_TRUE(create_dir_all(repo.dir() + "/crates/quarn"));
    // The link's target; its content must come through the write untouched.
    const std::string elsewhere = t.write("elsewhere.tsv", "mine\n");
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), baseline.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(baseline.c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)remove_file(baseline);
        c.plant();
        RunResult r = testing::run_bounded(QUARN_E2E_BIN, {"binedge-check", "--baseline"}, repo.dir(), env);
        // Both plants read as a baseline with 0 entries, so the three RED sites still fail with
        // exit 1.
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.out.find("\nBASELINE (crates/quarn/binedge-baseline.tsv): 0 recorded\n"),
                  std::string::npos)
            << r.out;
        // Writing records the three RED sites and exits 0.
        r = testing::run_bounded(QUARN_E2E_BIN, {"binedge-check", "--write-baseline"}, repo.dir(), env);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("\nwrote crates/quarn/binedge-baseline.tsv (3 entries)\n"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::lstat(baseline.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));  // else the read below could wait on a FIFO
        // The entries end with the site in tools/src/lib.rs, the last one in path order.
        EXPECT_TRUE(testing::read_file(baseline).ends_with("tools/src/lib.rs\tprobe\n"));
        EXPECT_EQ(testing::read_file(elsewhere), "mine\n");
    }
}

// Tracked files that the work tree now holds as a FIFO or a link to a device read as empty, at
// once: no sites, no prebuilds, no jobs.
TEST_F(AuditE2e, TrackedFilesThatAreNoFilesReadAsEmpty) {
    fake.add("cargo", fake_metadata_cargo(t / "cargo.log"));
    workspace();
    // A narrow test invocation in both a workflow and a script, so that each reads as empty only
    // through the replacement below.
    add(".github/workflows/ci.yml", "jobs:\n  a:\n    steps:\n      - run: cargo test -p app\n");
    add(".github/scripts/t.sh", "cargo test -p app\n");
    // The files stay tracked in the index while the work tree now holds FIFOs at their names.
    for (const char* rel : {"app/tests/a.rs", ".github/workflows/ci.yml"}) {
        ASSERT_TRUE(remove_file(repo.dir() + "/" + rel));
        ASSERT_EQ(::mkfifo((repo.dir() + "/" + rel).c_str(), 0644), 0);
    }
    ASSERT_TRUE(remove_file(repo.dir() + "/.github/scripts/t.sh"));
    // The script becomes a link to a device whose stream never ends, so reading it as a file could
    // not finish.
    ASSERT_EQ(::symlink("/dev/zero", (repo.dir() + "/.github/scripts/t.sh").c_str()), 0);
    RunResult r = testing::run_bounded(QUARN_E2E_BIN, {"binedge-check"}, repo.dir(), env);
    EXPECT_EQ(r.code, 1) << r.err;
    // Two RED instead of three: the site in app/tests/a.rs is gone along with its content.
    EXPECT_NE(r.out.find("  RED (needs a build, has no prebuild):   2\n"), std::string::npos) << r.out;
    r = testing::run_bounded(QUARN_E2E_BIN, {"perjob-map"}, repo.dir(), env);
    // With the workflow and the script read as empty there are no jobs and no invocations, and the
    // exit is 0.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("consuming cross-package bins: 0   UNGUARANTEED: 0\n"), std::string::npos) << r.out;
}

// A tracked name that is not UTF-8 is read under its real bytes; only where it is shown is it
// decoded, with U+FFFD in place of the bad byte.
TEST_F(AuditE2e, NamesThatAreNotUtf8AreReadByTheirBytes) {
    fake.add("cargo", fake_metadata_cargo(t / "cargo.log"));
    workspace();
    // The 0xFF byte makes this tracked name invalid UTF-8.
    add("app/tests/bad\xFF.rs", "fixture_bin(\"gh_fixture\");\n");
    add(".github/workflows/w\xFF.yml",
        "jobs:\n  t:\n    steps:\n      - run: cargo build -p tools --bin probe\n"
        "      - run: cargo test -p app\n");
    // The displayed form: the bad byte becomes the UTF-8 encoding of U+FFFD.
    const std::string shown = "bad\xEF\xBF\xBD.rs";

    // With --sites the site in the badly named file is listed, so the file was opened under its
    // real bytes; the path field shows the decoded form.
    RunResult r = quarn({"binedge-check", "--sites"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("N\tapp/tests/" + shown + "\t1\tgh_fixture\ttools\tapp\tintegration\n"),
              std::string::npos)
        << r.out;
    // The prebuild in the workflow with a non-UTF-8 name is found, so that file was read too.
    r = quarn({"binedge-check"});
    EXPECT_NE(r.out.find("  declared prebuilds: probe\n"), std::string::npos) << r.out;

    r = quarn({"perjob-map"});
    // Exit 1: job t builds probe but not gh_fixture, which the site in bad\xFF.rs needs.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("w\xEF\xBF\xBD.yml       t                      cargo test -p app"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("gh_fixture,probe           NONE  MISSING=gh_fixture\n"), std::string::npos)
        << r.out;
}

TEST_F(AuditE2e, PerjobMapOnRealWorkflowsFindsNothing) {
    const std::string dir = std::string(QUARN_VECTORS_DIR) + "/workflows";
    auto listing = list_dir_sorted(dir);
    if (!listing) GTEST_SKIP() << "published workflow vectors not found in " << dir;
    fake.add("cargo", fake_metadata_cargo(t / "cargo.log"));
    // No unit code runs a bin here, so the real files' narrow `--lib` invocations need nothing.
    add("tools/tests/it.rs", "fixture_bin(\"gh_fixture\");\n");
    add("app/tests/a.rs", "env!(\"CARGO_BIN_EXE_probe\");\n");
    size_t copied = 0;
    for (const DirEntry& e : *listing) {
        // The vector folder also holds .json and .md files; everything else is a workflow file,
        // and exactly ten must be copied.
        if (e.name.ends_with(".json") || e.name.ends_with(".md")) continue;
        add(".github/workflows/" + e.name, testing::read_file(dir + "/" + e.name));
        ++copied;
    }
    ASSERT_EQ(copied, 10u);
    RunResult r = quarn({"perjob-map"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The dash rule followed directly by a blank line means the table has no rows at all.
    EXPECT_TRUE(r.out.find("-\n\nnarrow invocations consuming cross-package bins: 0   UNGUARANTEED: 0\n") !=
                std::string::npos)
        << r.out;
}

// ---- Real cargo on a real workspace ---------------------------------------------------------------

TEST_F(AuditE2e, BinedgeWithRealCargo) {
    std::string cargo = find_real_cargo();
    if (cargo.empty())
        GTEST_SKIP() << "cargo is not on PATH (or QUARN_REAL_CARGO): the real-cargo run cannot happen";
    // The fake cargo hands every call to the real one, so the run still goes through PATH.
    fake.add("cargo", "exec '" + cargo + "' \"$@\"");
    // A private CARGO_HOME and offline mode keep the user's cargo configuration and the network
    // out of the run.
    env.set("CARGO_HOME", t / "cargo-home");
    env.set("CARGO_NET_OFFLINE", "true");
    // Skips, rather than fails, when the real cargo cannot even print its version in this
    // environment.
    RunResult probe = testing::run_program(fake.dir() + "/cargo", {"--version"}, t.path(), env);
    if (probe.code != 0) GTEST_SKIP() << cargo << " --version failed in a clean environment: " << probe.err;

    add("Cargo.toml", "[workspace]\nmembers = [\"tools\", \"app\"]\nresolver = \"2\"\n");
    add("tools/Cargo.toml",
        "[package]\nname = \"tools\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n"
        "[[bin]]\nname = \"probe\"\npath = \"src/bin/probe.rs\"\n\n[[bin]]\nname = \"gh_fixture\"\n"
        "path = \"src/bin/gh_fixture.rs\"\n");
    add("tools/src/bin/probe.rs", "fn main() {}\n");
    add("tools/src/bin/gh_fixture.rs", "fn main() {}\n");
    add("app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    // Adds the four source sites on top of real manifests, so the sites are matched against what
    // real cargo reports.
    workspace();
    // Names that plain `git ls-files` would quote: each must still be read.
    for (const char* name : {"app/tests/caf\xC3\xA9.rs", "app/tests/a\"b.rs", "app/tests/back\\slash.rs",
                             "app/tests/tab\there.rs"})
        add(name, "CARGO_BIN_EXE_probe\n");

    // The --sites listing exits 0 here even though seven N rows need a build.
    RunResult r = quarn({"binedge-check", "--sites"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Rows are sorted by path bytes, which puts a"b before a.rs. Of the four special names, only
    // the tab is escaped in the tab-separated output.
    EXPECT_EQ(r.out,
              "G\ttools/tests/it.rs\t1\tgh_fixture\ttools\ttools\tintegration\n"
              "N\tapp/src/lib.rs\t1\tprobe\ttools\tapp\tunit\n"
              "N\tapp/tests/a\"b.rs\t1\tprobe\ttools\tapp\tintegration\n"
              "N\tapp/tests/a.rs\t2\tprobe\ttools\tapp\tintegration\n"
              "N\tapp/tests/back\\slash.rs\t1\tprobe\ttools\tapp\tintegration\n"
              "N\tapp/tests/caf\xC3\xA9.rs\t1\tprobe\ttools\tapp\tintegration\n"
              "N\tapp/tests/tab\\there.rs\t1\tprobe\ttools\tapp\tintegration\n"
              "N\ttools/src/lib.rs\t1\tprobe\ttools\ttools\tunit\n");

    // Red, then accepted into the baseline, then only a NEW site fails. (A tab in a file name cannot
    // be keyed in the tab-separated baseline, so that file leaves the index first.)
    r = quarn({"binedge-check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("  RED (needs a build, has no prebuild):   7\n"), std::string::npos) << r.out;
    // Unstaging the file with the tab leaves six RED sites for the baseline.
    repo.git({"rm", "-q", "--cached", "--", "app/tests/tab\there.rs"});
    (void)create_dir_all(repo.dir() + "/crates/quarn");
    // The baseline's folder is created just before this, since the write is not shown to create
    // it.
    r = quarn({"binedge-check", "--write-baseline"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\nwrote crates/quarn/binedge-baseline.tsv (6 entries)\n"), std::string::npos);
    r = quarn({"binedge-check", "--baseline"});
    EXPECT_EQ(r.code, 0) << r.out;
    add("app/tests/new.rs", "CARGO_BIN_EXE_probe\n");
    // Only the site added after the baseline was written is reported, under NEW, and it brings the
    // exit code back to 1.
    r = quarn({"binedge-check", "--baseline"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("  NEW since the baseline: 1\n    NEW app/tests/new.rs  probe\n"),
              std::string::npos);

    // Without the fixture bin the arm has nothing to show: exit 2 whatever else holds.
    t.write("repo/tools/tests/it.rs", "");
    // An empty it.rs leaves the false-positive arm with no fixture, which fails with exit 2 even
    // though the baseline holds.
    r = quarn({"binedge-check", "--baseline"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(
        r.err.starts_with("quarn binedge-check: the false-positive arm recognizes NONE of its fixtures"));
}

}  // namespace
}  // namespace quarn

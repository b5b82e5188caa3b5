// `check` through the test build: a fixture work tree on which steps 1 to 9 pass, and one fixture per
// step that breaks only that step. A failing step ends the run, so the later steps never run: the
// fake cargo of step 2 and the recorded cargo of step 9 log their calls to show it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "base/io.hpp"
#include "base/path.hpp"
#include "quarn/tests/posix/check_fixture.hpp"
#include "quarn/tests/posix/check_tree.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using check_fixture::put;

// The fixture work tree that every case edits. Reports for steps 5 and 8 print absolute paths, so
// the expected texts below begin those paths with this root.
const std::string kRoot = kCheckRoot;
// The separator the reports print between a finding and its advice. It is spliced into each
// expected message byte for byte.
const std::string kDash = "\xE2\x80\x94";

// Runs the whole check on the unbroken fixture. Here the step-2 and step-9 fakes must both have
// run.
TEST(CheckE2e, PassingTreePassesEveryStep) {
    CheckTree t;
    // Words after `check` must not change the outcome.
    auto r = t.run({"check", "ignored", "words"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Only the closing verdict is pinned; any lines the steps print before it are not compared.
    EXPECT_TRUE(r.err.ends_with("quarn check: OK\n")) << r.err;
    EXPECT_TRUE(t.gen_ran());
    EXPECT_TRUE(t.bin_names_ran());
}

TEST(CheckE2e, EachBrokenStepReportsAndEndsTheRun) {
    // The report's first line and the indent of the next. The step-1 lock case checks this prefix,
    // a suffix and a line count, because the "why it exists" text between them is not pinned.
    const std::string pins_head = "quarn check: load-bearing [patch.crates-io] pin(s) not in force:\n  ";
    const std::string heavy_drift = "quarn check: the two <HEAVY> strings have DRIFTED " + kDash +
                                    " .config/nextest.toml's test-group filter and golden.yml's job-level "
                                    "HEAVY env must be identical, or "
                                    "the suite is partitioned one way on golden and another way locally.\n"
                                    "  only in .config/nextest.toml: [\"resident_service_e2e\"]\n  only in "
                                    "golden.yml: [\"resident_service\"]\n";
    // `brk` is a plain function pointer, so every lambda here must be captureless. They use only
    // their `root` argument and file-scope constants.
    struct Case {
        const char* name;
        void (*brk)(const std::string& root);
        int code;
        // For code 101, this holds the message on the stop's second line, not the whole stream.
        std::string err;  // the whole stderr; for 101 the stop's message
        // True for every case past step 1, since the fake cargo of step 2 can only run once step 1
        // has passed.
        bool gen_runs;
    };
    const Case cases[] = {
        {"step 1: the lock resolves another revision",
         [](const std::string& root) {
             std::string lock = check_fixture::kLock;
             // The last "#0123abc" in the lock (8 characters) becomes "#0123abcdef". The lock then
             // resolves a revision other than the manifest's pin of 0123abc.
             lock.replace(lock.rfind("#0123abc"), 8, "#0123abcdef");
             put(root, "Cargo.lock", lock);
         },
         1, "", false},
        {"step 1: no lock",
         [](const std::string& root) { ASSERT_TRUE(remove_file(join(root, "Cargo.lock"))); }, 101,
         "Cargo.lock (the resolved graph the build actually uses): No such file or directory (os error 2)",
         false},
        {"step 3: a code in the schema",
         [](const std::string& root) {
             // "ADR-12" sits on the third line of the schema, which is why the report names `:3`.
             put(root, "crates/vek-runtime/manifest.schema.json",
                 "{\n  \"title\": \"vek manifest\",\n  \"description\": \"see ADR-12\"\n}\n");
         },
         1,
         "quarn check: internal tracker/decision codes leaked into public generated documentation "
         "(crates/vek-runtime/manifest.schema.json). Rewrite the source doc-comments in plain language:\n"
         "  crates/vek-runtime/manifest.schema.json:3: ADR-12\n",
         true},
        {"step 4: a dead link",
         [](const std::string& root) {
             // The report shows this target with its leading slashes dropped and its fragment
             // kept: "gone.md#top".
             put(root, "docs-site/llms.txt", "- [Intro](/intro.md)\n- [Gone](//gone.md#top)\n");
         },
         1, "quarn check: dead links in docs-site/llms.txt: [\"gone.md#top\"]\n", true},
        {"step 4: a summary page missing",
         [](const std::string& root) {
             // A SUMMARY entry with no page stops the run with code 101 instead of printing a
             // finding.
             put(root, "docs-site/src/SUMMARY.md", "- [Intro](intro.md)\n- [Gone](gone.md)\n");
         },
         101, "SUMMARY links missing page gone.md", true},
        {"step 5: a broker-binding module outside the heavy filter",
         [](const std::string& root) {
             // The tests block binds a broker, and the fixture's nextest.toml names no `relay`
             // module in a heavy filter. The report gives the absolute path and the module name
             // taken from the file stem.
             put(root, "crates/vek-daemon/src/relay.rs",
                 "fn r() {}\n\nmod tests {\n    Broker::bind(1);\n}\n");
         },
         1,
         "quarn check: these lib modules bind a REAL broker in their #[cfg(test)] block but are not in a "
         "heavy "
         "test-group filter in .config/nextest.toml " +
             kDash +
             " they will run in the full-parallel pool and eventually time out (FLAKE-LEDGER: "
             "attach_viewport_reconnects_across_a_broker_bounce):\n  " +
             kRoot + "/crates/vek-daemon/src/relay.rs (module `relay`)\n",
         true},
        {"step 6: the HEAVY strings drift",
         [](const std::string& root) {
             std::string golden = check_fixture::kGolden;
             // "resident_service_e2e" is 20 characters. Cutting it to "resident_service" makes
             // each side hold one name the other lacks, which is the two-line diff in
             // `heavy_drift`.
             golden.replace(golden.find("resident_service_e2e"), 20, "resident_service");
             put(root, ".github/workflows/golden.yml", golden);
         },
         1, heavy_drift, true},
        {"step 6: no golden.yml",
         [](const std::string& root) {
             ASSERT_TRUE(remove_file(join(root, ".github/workflows/golden.yml")));
         },
         101,
         ".github/workflows/golden.yml (the job-level HEAVY env): No such file or directory (os error 2)",
         true},
        {"step 7: an override not mirrored",
         [](const std::string& root) {
             // The appended override selects `test(slow_thing)` under `profile.default` without a
             // mirror under `profile.ci-windows`.
             put(root, ".config/nextest.toml",
                 check_fixture::kNextest + "\n[[profile.default.overrides]]\nfilter = 'test(slow_thing)'\n");
         },
         1,
         "quarn check: these `profile.default` overrides select tests that run in PHASE A (they are not "
         "`kind(test)`, so they are not in the <HEAVY> set Phase B owns) but are NOT mirrored into "
         "`profile.ci-windows` " +
             kDash +
             " the Windows leg runs Phase A under that profile and nextest does not inherit overrides, so "
             "they "
             "would be silently un-serialized there (FLAKE-LEDGER: "
             "attach_viewport_reconnects_across_a_broker_bounce):\n  test(slow_thing)\n",
         true},
        {"step 8: a lost continuation",
         [](const std::string& root) {
             // Three spaces inside the usage string form the interior run that step 8 flags. `err`
             // stays empty because the step-8 branch checks only a prefix.
             put(root, "crates/vek/src/main.rs",
                 "fn main() {\n    println!(\"usage: vek   <command>\");\n}\n");
         },
         1, "", true},
    };
    // Each case builds a new CheckTree, then breaks one file under kRoot before running.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTree t;
        c.brk(kRoot);
        auto r = t.run();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        std::string want = c.err;
        if (std::string_view(c.name).starts_with("step 1: the lock")) {
            want = pins_head +
                   "swarm-discovery: Cargo.toml pins rev 0123abc but Cargo.lock resolves 0123abcdef. The "
                   "lock and "
                   "the manifest disagree " +
                   kDash +
                   " re-resolve with `cargo update -p swarm-discovery` and commit the lock.\n    why it "
                   "exists: ";
            EXPECT_TRUE(r.err.starts_with(want)) << r.err;
            EXPECT_TRUE(r.err.ends_with("reaches it.\n")) << r.err;
            // Three newlines: the head line, the disagreement line, and the "why it exists" line
            // that ends with "reaches it.".
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        } else if (std::string_view(c.name).starts_with("step 8")) {
            EXPECT_TRUE(
                r.err.starts_with("quarn check: FAILED " + kDash +
                                  " 1 interior space run(s) in operator-facing text\n  " + kRoot +
                                  "/crates/vek/src/main.rs:2  run of 3 spaces\n    rendered: \"usage: "
                                  "vek   <command>\"\n  A run like this"))
                << r.err;
        } else if (c.code == 101) {
            // A stop prints exactly two lines: the source location under crates/quarn/src/ ending
            // in a colon, then the message.
            EXPECT_TRUE(r.err.starts_with("thread 'main' stopped at crates/quarn/src/")) << r.err;
            EXPECT_TRUE(r.err.ends_with(":\n" + want + "\n")) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        } else {
            EXPECT_EQ(r.err, want);
        }
        EXPECT_EQ(t.gen_ran(), c.gen_runs);
        // Every case fails before step 9, so the recorded cargo of that step must never have been
        // called.
        EXPECT_FALSE(t.bin_names_ran());
    }
}

// Names and values read from the work tree can hold control characters. Each report names them
// escaped, on the report's own line: a forged name cannot print a line (a false "quarn check: OK")
// or move the terminal's cursor.
TEST(CheckE2e, ForgedNamesAndValuesStayOnTheirLine) {
    const std::string ok = "quarn check: OK";
    // A newline in a file name could otherwise print a passing verdict as a line of its own.
    const std::string nl = "x\n" + ok + "\n";  // a file name that would print a passing line
    const std::string nl_shown = "x\\n" + ok + "\\n";
    // A carriage return plus an erase sequence could otherwise redraw the report's own line as a
    // pass.
    const std::string cr = "\r" + ok + "\x1b[2K";  // a value that would overwrite its own line
    const std::string cr_shown = "\\r" + ok + "\\u{1b}[2K";
    struct Case {
        const char* name;
        // `std::function` lets these lambdas capture the forged strings above by reference.
        std::function<void(const std::string& root)> brk;
        std::string line;  // the report line that names the forged text, escaped
        // The exact newline count of stderr, so a forged name adding even one line fails the case.
        size_t lines;      // every line stderr holds
    };
    const Case cases[] = {
        {"step 1: lock and manifest revisions",
         [&](const std::string& root) {
             std::string manifest = check_fixture::kManifest, lock = check_fixture::kLock;
             // The 15 characters of `rev = "0123abc"` are replaced so the pin itself carries the
             // forged tail.
             manifest.replace(manifest.find("rev = \"0123abc\""), 15, "rev = \"0123abc" + cr + "\"");
             // The lock now resolves "abc" plus the forged tail, so both sides of the disagreement
             // line hold control characters.
             lock.replace(lock.rfind("#0123abc"), 8, "#abc" + cr);
             put(root, "Cargo.toml", manifest);
             put(root, "Cargo.lock", lock);
         },
         "  swarm-discovery: Cargo.toml pins rev 0123abc" + cr_shown + " but Cargo.lock resolves abc" +
             cr_shown + ". The lock and the manifest disagree " + kDash +
             " re-resolve with `cargo update -p swarm-discovery` and commit the lock.",
         3},
        {"step 1: a manifest revision against a registry lock",
         [&](const std::string& root) {
             std::string manifest = check_fixture::kManifest;
             manifest.replace(manifest.find("rev = \"0123abc\""), 15, "rev = \"0123abc" + cr + "\"");
             put(root, "Cargo.toml", manifest);
             // A registry source for the patched crate selects the other step-1 message, which
             // names only the manifest revision.
             put(root, "Cargo.lock",
                 "[[package]]\nname = \"swarm-discovery\"\nsource = \"registry+https://x\"\n");
         },
         "  swarm-discovery: Cargo.toml pins rev 0123abc" + cr_shown +
             ", but Cargo.lock resolves swarm-discovery from the REGISTRY (no `git+\xE2\x80\xA6#rev` "
             "source). A "
             "full re-resolve or a dependency bump has dropped the patch, so the defect it fixes is back in "
             "every build.",
         3},
        {"step 5: module path and name",
         [&](const std::string& root) {
             // The forged name reaches the report twice: in the path and in the module name
             // derived from the stem.
             put(root, "crates/vek-daemon/src/" + nl + ".rs",
                 "fn r() {}\n\nmod tests {\n    Broker::bind(1);\n}\n");
         },
         "  " + kRoot + "/crates/vek-daemon/src/" + nl_shown + ".rs (module `" + nl_shown + "`)", 2},
        {"step 6: integration binary stem",
         [&](const std::string& root) {
             // A test that runs `daemon run` puts its binary stem in step 6's report.
             put(root, "crates/vek/tests/" + nl + ".rs", "fn t() { vek().args([\"daemon\", \"run\"]); }\n");
         },
         "  " + nl_shown, 2},
        {"step 7: override filter",
         [&](const std::string& root) {
             put(root, ".config/nextest.toml",
                 check_fixture::kNextest + "\n[[profile.default.overrides]]\nfilter = 'test(slow)" + cr +
                     "'\n");
         },
         "  test(slow)" + cr_shown, 2},
        {"step 8: source path",
         [&](const std::string& root) {
             put(root, "crates/vek/src/" + nl + ".rs", "fn f() {\n    println!(\"a   b\");\n}\n");
         },
         "  " + kRoot + "/crates/vek/src/" + nl_shown + ".rs:2  run of 3 spaces", 5},
        {"step 10: finding path",
         [&](const std::string& root) {
             // Step 10 reports a relative path, so no kRoot prefix is expected. Reaching this step
             // means steps 1 to 9 passed on the forged tree.
             put(root, "crates/x/src/" + nl + ".rs", "fn f() {\n    brain.read_event()\n}\n");
         },
         "crates/x/src/" + nl_shown + ".rs:2: retired read_event symbol", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTree t;
        c.brk(kRoot);
        auto r = t.run();
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // The escaped text must fill a whole line, bounded by newlines on both sides.
        EXPECT_NE(r.err.find("\n" + c.line + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << r.err;
        // Neither the forged verdict nor a real one may appear as a line.
        EXPECT_EQ(r.err.find(ok + "\n"), std::string::npos) << r.err;
        // No raw carriage return or escape byte may reach stderr; each must arrive escaped.
        EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
    }
}

// Bin names as cargo decoded them from JSON escapes.
TEST(CheckE2e, ForgedBinNamesStayOnTheirLine) {
    CheckTree t;
    // The JSON escapes decode to an escape byte in package `a` and a newline in the bin name that
    // `a` and `b` share.
    std::string metadata = t.tmp.write(
        "forged.json",
        R"({"packages":[{"name":"a\u001b[2K","targets":[{"kind":["bin"],"name":"x\nquarn check: OK"}]},)"
        R"({"name":"b","targets":[{"kind":["bin"],"name":"x\nquarn check: OK"}]}]})");
    // The recorded cargo is swapped for one that prints this metadata, so step 9 sees the
    // duplicate.
    t.env.set("QUARN_E2E_CARGO", t.bin.add("forged-cargo", "cat '" + metadata + "'"));
    auto r = t.run();
    EXPECT_EQ(r.code, 1);
    // Stderr is compared whole: the only lines are this finding, its escaped names and its advice.
    EXPECT_EQ(r.err, "quarn check: FAILED " + kDash +
                         " duplicate bin name(s) across workspace packages\n"
                         "  x\\nquarn check: OK declared by: a\\u{1b}[2K, b\n"
                         "  Same-named bins share one `target/<profile>/` output filename and clobber each "
                         "other; a CARGO_BIN_EXE_* lookup then resolves to whichever built last.\n");
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// docs-bundle from a folder outside the work tree: a bare archive name lands in that folder, and a
// second word is ignored.
TEST(DocsBundleE2e, BareNameFromAnUnrelatedFolder) {
    CheckTree t;
    // The fake mdbook writes a single page into the folder given as its third argument.
    t.bin.add("mdbook", "echo '<html>' > \"$3/index.html\"");
    std::string cwd = t.tmp / "elsewhere";
    ASSERT_TRUE(create_dir_all(cwd));
    // The work folder lies outside the work tree, so the bare archive name must resolve against
    // it.
    auto r = testing::run_program(QUARN_E2E_BIN, {"docs-bundle", "site.tar.gz", "ignored"}, cwd, t.env);
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat((cwd + "/site.tar.gz").c_str(), &st), 0);
    // The reported size must equal the archive's size on disk, as `stat` finds it.
    EXPECT_EQ(r.out, "quarn docs-bundle: wrote site.tar.gz (" + std::to_string(st.st_size) + " bytes)\n");
    EXPECT_EQ(r.err, "");
    auto listing = testing::run_program("/usr/bin/tar", {"-tzf", "site.tar.gz"}, cwd, t.env);
    // The archive holds files beyond the fake mdbook's single page, such as llms-full.txt and the
    // CLI reference.
    EXPECT_NE(listing.out.find("./llms-full.txt\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("./cli/reference.md\n"), std::string::npos) << listing.out;
    // No staging folder with the bundle's prefix may outlive the run in the temporary folder.
    auto leftovers = list_dir_sorted(t.tmp.path());
    ASSERT_TRUE(leftovers);
    for (const DirEntry& e : *leftovers) EXPECT_FALSE(e.name.starts_with("vek-docs-bundle-")) << e.name;
}

}  // namespace
}  // namespace quarn

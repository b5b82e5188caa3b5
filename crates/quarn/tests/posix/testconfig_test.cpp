// Check steps 5 to 7: the scanners of the test configuration and the CI workflow, and the steps on
// fixture trees (exact reports, stops).
#include "quarn/src/testconfig.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;
using testing::TestCtx;
using Strings = std::vector<std::string>;

// Each case expects from unmirrored_overrides the profile.default override filters with no exact
// twin under a profile.ci-windows overrides header, in file order. Filters with kind(test) are
// never reported, and quote style is ignored but spacing is not. A duplicate is reported once per
// occurrence. A filter line is only read in the "filter = " spelling, and only while the last
// header seen is an overrides header.
TEST(TestConfig, OverrideFilters) {
    struct Case {
        const char* name;
        std::string config;
        Strings want;
    };
    const Case cases[] = {
        {"kind(test) needs no mirror",
         "[[profile.default.overrides]]\nfilter = 'kind(test) & test(x)'\n",
         {}},
        {"single and double quotes give the same filter",
         "[[profile.default.overrides]]\nfilter = 'test(a)'\n[[profile.ci-windows.overrides]]\nfilter = "
         "\"test(a)\"\n",
         {}},
        {"filter= without the space is not read", "[[profile.default.overrides]]\nfilter='test(a)'\n", {}},
        {"a duplicate is reported twice",
         "[[profile.default.overrides]]\nfilter = 'test(a)'\n[[profile.default.overrides]]\nfilter = "
         "'test(a)'\n",
         {"test(a)", "test(a)"}},
        {"a filter under another header is not taken",
         "[[profile.default.overrides]]\n[profile.default]\nfilter = 'test(a)'\n",
         {}},
        {"a mirror with other spacing does not count",
         "[[profile.default.overrides]]\nfilter = 'test(a) | test(b)'\n"
         "[[profile.ci-windows.overrides]]\nfilter = 'test(a)|test(b)'\n",
         {"test(a) | test(b)"}},
        {"mirrored under a repeated header",
         "[[profile.ci-windows.overrides]]\nfilter = 'x'\n[[profile.default.overrides]]\nfilter = 'y'\n"
         "[[profile.ci-windows.overrides]]\nfilter = 'y'\n[[profile.default.overrides]]\n  filter =   ''x''  "
         "\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unmirrored_overrides(c.config), c.want);
    }
    // override_filters reads the filters under one given header, stripping the outer single quotes
    // and then the inner double quotes, so '"q"' gives q.
    EXPECT_EQ(override_filters("[a]\nfilter = '\"q\"'\n", "[a]"), Strings{"q"});
}

// heavy_line_value gives the value of the first line that starts, after leading blanks, with the
// prefix and names the daemon package, with or without a final LF. CR is dropped, and a single
// quote is removed only when it is the line's last character, so '...'' keeps one quote and
// trailing blanks keep it.
TEST(TestConfig, HeavyLineValue) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"a value not about the daemon is passed over",
         "filter = 'test(x)'\n  filter = '(package(vek-daemon) | y)'\n", "(package(vek-daemon) | y)"},
        {"anywhere in the file", "a\nb\n      filter = '(package(vek-daemon))'", "(package(vek-daemon))"},
        {"one trailing quote removed", "filter = '(package(vek-daemon))''\n", "(package(vek-daemon))'"},
        {"trailing spaces keep the quote", "filter = '(package(vek-daemon))'  \r\n",
         "(package(vek-daemon))'  "},
        {"none", "filter = \"(package(vek-daemon))\"\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heavy_line_value(c.text, "filter = '"), c.want);
    }
}

TEST(TestConfig, FilterTokens) {
    auto tokens = [](std::string_view f) {
        auto t = filter_tokens(f);
        return Strings(t.begin(), t.end());
    };
    // Hyphens, parentheses, blanks and & split tokens while the underscore stays inside one, so
    // vek-daemon yields vek and daemon.
    EXPECT_EQ(tokens("package(vek-daemon) & test(foo_bar)"),
              (Strings{"package", "vek", "daemon", "test", "foo_bar"}));
    // The literal is split because a \x escape swallows every hex digit after it, and b would join
    // the last one. The two-byte sequences stay inside their tokens while the three-byte one
    // splits a from b.
    EXPECT_EQ(tokens("caf\xC3\xA9 x\xC2\xB2y a\xE2\x80\x94"
                     "b"),
              (Strings{"caf\xC3\xA9", "x\xC2\xB2y", "a", "b"}));
    EXPECT_EQ(tokens(""), Strings{});
    // tokens_only_in gives the first text's tokens that are absent from the second, once each and
    // sorted. Runs of blanks give no empty token, so the second call yields nothing.
    EXPECT_EQ(tokens_only_in("b a c a", "c"), (Strings{"a", "b"}));
    EXPECT_EQ(tokens_only_in("a  b", "b a"), Strings{});
}

TEST(TestConfig, SourceScanners) {
    // A spawn is a quoted "daemon", a comma, at least one white-space character (LF, tab or
    // Unicode white space), then "run" or "brain". With no blank after the comma, or with a blank
    // before supervise_brain's parenthesis, nothing counts.
    EXPECT_TRUE(spawns_real_daemon("args([\"daemon\",\n        \"run\"])"));
    EXPECT_TRUE(spawns_real_daemon("x(\"daemon\",\t\"brain\")"));
    EXPECT_TRUE(spawns_real_daemon("supervise_brain(cfg)"));
    EXPECT_FALSE(spawns_real_daemon("args([\"daemon\",\"run\"])"));
    EXPECT_FALSE(spawns_real_daemon("supervise_brain (cfg)"));
    // U+3000 is white space; U+00A0 too.
    EXPECT_TRUE(spawns_real_daemon("x(\"daemon\",\xE3\x80\x80\xC2\xA0\"run\")"));

    // Broker::bind counts only inside a mod tests block, with or without a blank before its brace,
    // whose opener follows a line break. That block at the very start of the text, or a call
    // placed before the block, gives false.
    EXPECT_TRUE(binds_real_broker("x\nmod tests {\n Broker::bind(a)\n}"));
    EXPECT_TRUE(binds_real_broker("x\nmod tests{\n Broker::bind(a)\n}"));
    EXPECT_FALSE(binds_real_broker("mod tests {\n Broker::bind(a)\n}"));
    EXPECT_FALSE(binds_real_broker("Broker::bind(a)\nmod tests {\n}"));

    // The filter line, indented or not but not commented out, must name test(/<module>::tests/)
    // exactly; the bare module and a longer module name do not count.
    EXPECT_TRUE(in_heavy_filter("  filter = 'test(/broker::tests/)'", "broker"));
    EXPECT_FALSE(in_heavy_filter("filter = 'test(/broker/)'", "broker"));
    EXPECT_FALSE(in_heavy_filter("filter = 'test(/brokers::tests/)'", "broker"));
    EXPECT_FALSE(in_heavy_filter("# filter = 'test(/broker::tests/)'", "broker"));
}

// A large test file is read through a window of its last bytes: a call is found wherever the
// window happens to be cut, also when a run of white space straddles the cut.
TEST(TestConfig, SpawnsRealDaemonInLargeSources) {
    const std::string filler = "fn f() { let x = 1; }\n";
    std::string big;
    while (big.size() < 20'000) big += filler;
    EXPECT_FALSE(spawns_real_daemon(big + "\"daemon\", \"stop\""));
    EXPECT_TRUE(spawns_real_daemon(big + "\"daemon\",\n    \"run\""));
    // Each pad moves the call one byte further, so over these 200 offsets a fixed cut point falls
    // on every byte of the call and of its mixed blank, LF and tab run; ASSERT stops at the first
    // failing pad.
    for (size_t pad = 4'000; pad < 4'200; ++pad) {
        SCOPED_TRACE(pad);
        ASSERT_TRUE(spawns_real_daemon(std::string(pad, 'a') + " \"daemon\",   \n\t  \"brain\")"));
        ASSERT_TRUE(spawns_real_daemon(std::string(pad, 'a') + " supervise_brain("));
    }
}

using StepRun = testing::HandlerRun;

// Runs a check step with no arguments at root through the handler harness. The steps report on
// stderr or through the stop message, so standard output must stay empty.
StepRun run_step(void (*step)(Ctx&), const std::string& root) {
    StepRun r = testing::run_handler(step, {}, root);
    EXPECT_EQ(r.out, "");
    return r;
}

// The header ends in LF and two blanks so the first path is indented like the later ones, each of
// which follows "\n  ".
const std::string kBrokerHead =
    "quarn check: these lib modules bind a REAL broker in their #[cfg(test)] block but are not in a heavy "
    "test-group filter in .config/nextest.toml \xE2\x80\x94 they will run in the full-parallel pool and "
    "eventually "
    "time out (FLAKE-LEDGER: attach_viewport_reconnects_across_a_broker_bounce):\n  ";
const std::string kBinding = "fn f() {}\nmod tests {\n    Broker::bind(x);\n}\n";

// Only z.rs and broker/mod.rs are reported, sorted by path, each named by its file stem or, for
// mod.rs, by its folder. listed.rs is named in the filter and quiet.rs binds nothing. Files under
// tests or target, and the file named just .rs, are passed over.
TEST(CheckBrokerTests, FixtureTrees) {
    TempDir t;
    t.write(".config/nextest.toml", "[[profile.default.overrides]]\nfilter = 'test(/listed::tests/)'\n");
    t.write("crates/vek-daemon/src/broker/mod.rs", kBinding);
    t.write("crates/vek-daemon/src/listed.rs", kBinding);
    t.write("crates/vek-daemon/src/quiet.rs", "mod tests {\n}\n");
    t.write("crates/vek-daemon/tests/it.rs", kBinding);
    t.write("crates/a/src/target/gen.rs", kBinding);
    t.write("crates/a/src/z.rs", kBinding);
    t.write("crates/a/src/.rs", kBinding);
    // A link to its own folder makes a loop; the walk still ends and lists z.rs once.
    ASSERT_EQ(::symlink(".", (t / "crates/a/src/loop").c_str()), 0);
    auto r = run_step(check_broker_tests, t.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kBrokerHead + t.path() + "/crates/a/src/z.rs (module `z`)\n  " + t.path() +
                         "/crates/vek-daemon/src/broker/mod.rs (module `broker`)\n");

    // A work tree checked out below a folder named "tests" is examined all the same.
    TempDir outer;
    // The root lies below a folder named tests and relay.rs is still reported, so that name is
    // only skipped inside the tree.
    std::string root = outer / "tests/vek";
    outer.write("tests/vek/.config/nextest.toml", "");
    outer.write("tests/vek/crates/d/src/relay.rs", kBinding);
    r = run_step(check_broker_tests, root);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kBrokerHead + root + "/crates/d/src/relay.rs (module `relay`)\n");

    // With no config the step stops with code 101 and a message naming the relative path, its
    // purpose and the OS error.
    TempDir empty;
    r = run_step(check_broker_tests, empty.path());
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.message,
              ".config/nextest.toml (the test-group overrides): No such file or directory (os error 2)");
}

const std::string kHeavy = "(package(vek-daemon) & test(/broker::tests/)) | binary(resident_service_e2e)";
const std::string kMissingHead =
    "quarn check: these `vek` integration binaries spawn a REAL `vek daemon run` or brain tree but are not "
    "in the "
    "<HEAVY> set \xE2\x80\x94 they will run in the full-parallel Phase-A pool and starve at their readiness "
    "deadlines (FLAKE-LEDGER: resident_service_e2e :453 PRECONDITION). Add each to BOTH <HEAVY> strings "
    "(.config/nextest.toml's test-group filter and golden.yml's job-level HEAVY env), alphabetically:\n  ";

TEST(CheckHeavySet, FixtureTrees) {
    // Writes config as a filter line and ci as an indented HEAVY env value, both single-quoted,
    // plus an empty crates/vek/tests folder.
    auto tree = [](TempDir& t, const std::string& config, const std::string& ci) {
        t.write(".config/nextest.toml", "[x]\nfilter = '" + config + "'\n");
        t.write(".github/workflows/golden.yml", "env:\n  HEAVY: '" + ci + "'\n");
        ASSERT_TRUE(create_dir_all(t / "crates/vek/tests"));
    };
    const std::string drift =
        "quarn check: the two <HEAVY> strings have DRIFTED \xE2\x80\x94 .config/nextest.toml's test-group "
        "filter "
        "and golden.yml's job-level HEAVY env must be identical, or the suite is partitioned one way on "
        "golden "
        "and another way locally.\n";
    {
        TempDir t;
        // One extra blank is a drift, since the two strings are compared as text, while both token
        // lists stay empty.
        tree(t, kHeavy, "(package(vek-daemon)  & test(/broker::tests/)) | binary(resident_service_e2e)");
        auto r = run_step(check_heavy_set, t.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, drift + "  only in .config/nextest.toml: []\n  only in golden.yml: []\n");
    }
    {
        TempDir t;
        // The escapes put test("q\\") into golden.yml; its only new token is q.
        tree(t, kHeavy, kHeavy + " | test(\"q\\\\\")");
        auto r = run_step(check_heavy_set, t.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, drift + "  only in .config/nextest.toml: []\n  only in golden.yml: [\"q\"]\n");
    }
    {
        TempDir t;
        tree(t, kHeavy, kHeavy);
        // Reported, sorted by file stem, are the spawning files directly in tests that the heavy
        // set does not name. resident_service_e2e is in binary(...), quiet.rs spawns nothing,
        // sub/deep.rs is in a subfolder and folder.rs is a folder.
        const std::string spawning = "fn t() { vek().args([\"daemon\",\n \"run\"]); }\n";
        t.write("crates/vek/tests/resident_service_e2e.rs", spawning);
        t.write("crates/vek/tests/resident_service.rs", spawning);
        t.write("crates/vek/tests/brain-tree.rs", "supervise_brain(x)");
        t.write("crates/vek/tests/alpha.rs", "x(\"daemon\", \"brain\")");
        t.write("crates/vek/tests/quiet.rs", "fn t() {}");
        t.write("crates/vek/tests/sub/deep.rs", spawning);
        ASSERT_TRUE(create_dir_all(t / "crates/vek/tests/folder.rs"));
        auto r = run_step(check_heavy_set, t.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, kMissingHead + "alpha\n  brain-tree\n  resident_service\n");
    }
    struct Stop101 {
        const char* name;
        void (*change)(TempDir&);
        std::string message;
    };
    // Each change breaks one thing in a good tree. A filter not naming the daemon package is no
    // heavy filter, and a double-quoted HEAVY line at column 0 is not the job-level env.
    const Stop101 stops[] = {
        {"no golden.yml", [](TempDir& t) { ASSERT_TRUE(remove_file(t / ".github/workflows/golden.yml")); },
         ".github/workflows/golden.yml (the job-level HEAVY env): No such file or directory (os error 2)"},
        {"no heavy filter", [](TempDir& t) { t.write(".config/nextest.toml", "filter = 'test(x)'\n"); },
         ".config/nextest.toml must carry the heavy test-group filter"},
        {"no HEAVY env",
         [](TempDir& t) { t.write(".github/workflows/golden.yml", "HEAVY: \"(package(vek-daemon))\"\n"); },
         "golden.yml must carry the job-level HEAVY env"},
        {"no tests folder", [](TempDir& t) { ASSERT_TRUE(remove_dir_all(t / "crates/vek/tests")); },
         "crates/vek/tests: No such file or directory (os error 2)"},
    };
    for (const Stop101& s : stops) {
        SCOPED_TRACE(s.name);
        TempDir t;
        tree(t, kHeavy, kHeavy);
        s.change(t);
        auto r = run_step(check_heavy_set, t.path());
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, s.message);
        EXPECT_EQ(r.err, "");
    }
}

// test(a) and test(c) are reported in file order: kind(test) needs no mirror, and the
// double-quoted test(b) is mirrored by its single-quoted twin.
TEST(CheckNextestOverrides, Report) {
    TempDir t;
    t.write(".config/nextest.toml",
            "[[profile.default.overrides]]\nfilter = 'test(a)'\n[[profile.default.overrides]]\nfilter = "
            "'kind(test)'\n"
            "[[profile.default.overrides]]\nfilter = \"test(b)\"\n[[profile.ci-windows.overrides]]\nfilter = "
            "'test(b)'\n"
            "[[profile.default.overrides]]\nfilter = 'test(c)'\n");
    auto r = run_step(check_nextest_overrides, t.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "quarn check: these `profile.default` overrides select tests that run in PHASE A (they are not "
              "`kind(test)`, so they are not in the <HEAVY> set Phase B owns) but are NOT mirrored into "
              "`profile.ci-windows` \xE2\x80\x94 the Windows leg runs Phase A under that profile and nextest "
              "does not "
              "inherit overrides, so they would be silently un-serialized there (FLAKE-LEDGER: "
              "attach_viewport_reconnects_across_a_broker_bounce):\n  test(a)\n  test(c)\n");
    t.write(".config/nextest.toml", "[[profile.default.overrides]]\nfilter = 'kind(test)'\n");
    r = run_step(check_nextest_overrides, t.path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quarn

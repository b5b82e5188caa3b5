// perjob-map's pure parts: cargo invocations in text, option values, unit filters, what a test run
// consumes, the verdict of every invocation of a job, and the table's exact form.
#include <gtest/gtest.h>

#include "quarn/src/perjob_map.hpp"

namespace quarn {
namespace {

using Invs = std::vector<CargoInvocation>;
using Strings = std::vector<std::string>;

// Each case pairs a text with what cargo_invocations finds in it. An invocation starts at "cargo"
// followed by any whitespace, a line feed included, even inside a longer word. It skips a
// "+toolchain" word and needs a build, check, test or "nextest run" subcommand, matched as a
// prefix ("testing" leaves args "ing"). Its args stop before ";", "|", "&&" or a line feed and
// keep their surrounding spaces. A later "cargo" inside the args starts a second invocation
// without ending the first.
TEST(CargoInvocations, Found) {
    struct Case {
        const char* name;
        std::string text;
        // The expected invocations in order, each a subcommand and the argument text that follows
        // it.
        Invs invs;
    } cases[] = {
        {"toolchain, ends at &&", "cargo +nightly test -p a --test t && x", {{"test", " -p a --test t "}}},
        {"no whitespace after cargo", "cargo-nextest run -p a", {}},
        {"nextest run", "cargo nextest run -p a", {{"nextest run", " -p a"}}},
        {"two on one line; ; | and LF end args",
         "cargo build -p a; cargo check | x\ncargo test\n",
         {{"build", " -p a"}, {"check", " "}, {"test", ""}}},
        {"cargo inside args starts another",
         "cargo test -- cargo build -p a",
         {{"test", " -- cargo build -p a"}, {"build", " -p a"}}},
        {"prefix match", "cargo testing", {{"test", "ing"}}},
        {"toolchain at the end", "cargo +nightly", {}},
        {"other subcommands", "cargo fmt -p a\ncargo clippy", {}},
        {"whitespace after cargo may be a line feed", "cargo\n  build -p a", {{"build", " -p a"}}},
        {"inside a longer word", "xcargo test -p a", {{"test", " -p a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CargoInvocation compares by value, so a case fails on any difference in subcommand or
        // args, trailing spaces included.
        EXPECT_EQ(cargo_invocations(c.text), c.invs);
    }
}

// The invocations of one long line share its bytes: none holds a copy of the rest of the line.
TEST(CargoInvocations, ViewTheirText) {
    std::string line;
    for (int i = 0; i < 100; ++i) line += "cargo check ";
    const auto invs = cargo_invocations(line);
    // "cargo check " repeated 100 times gives exactly one invocation per repetition, each with
    // args " ".
    ASSERT_EQ(invs.size(), 100u);
    for (const CargoInvocation& inv : invs) {
        // args is a view: its first and last byte must both fall inside line's own buffer, which a
        // copied string could not satisfy.
        EXPECT_GE(inv.args.data(), line.data());
        EXPECT_LE(inv.args.data() + inv.args.size(), line.data() + line.size());
    }
}

// flag_values matches the flag only as a whole word ("--bins" is not "--bin", "--test-threads" is
// not "--test"). It keeps repeated values in order, duplicates included. A value runs through
// letters, digits, "-", "_" and non-ASCII bytes and stops at the ".". A flag followed only by
// spaces has no value.
TEST(FlagValues, Values) {
    struct Case {
        const char* args;
        const char* flag;
        Strings values;
    } cases[] = {
        {" --bins", "--bin", {}},
        {" --test-threads 4", "--test", {}},
        {" -p a -p b -p a", "-p", {"a", "b", "a"}},
        {" -p \xC3\xA9t\xCD\x85-x_1.y", "-p", {"\xC3\xA9t\xCD\x85-x_1"}},
        {" -p  ", "-p", {}},
        {" -p my-pkg", "-p", {"my-pkg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(flag_values(c.args, c.flag), c.values);
    }
    // A run is narrow with --lib or with a -p that has a value; a bare -p, a valueless --test or
    // --workspace leave it wide.
    EXPECT_TRUE(is_narrow(" --lib"));
    EXPECT_TRUE(is_narrow(" -p a"));
    EXPECT_FALSE(is_narrow(" -p"));
    EXPECT_FALSE(is_narrow(" --test"));
    EXPECT_FALSE(is_narrow(" --workspace"));
}

// Only a single-quoted -E expression counts, and not one naming kind(test) or kind(bench). An
// unclosed quote still counts; double quotes and a bare -E do not. In the last case the first
// quoted string after -E decides, so the later 'kind(test)' changes nothing.
TEST(SelectsUnits, Filters) {
    EXPECT_TRUE(selects_units(" -E 'package(a)'"));
    EXPECT_FALSE(selects_units(" -E 'kind(test)'"));
    EXPECT_FALSE(selects_units(" -E 'kind(bench)'"));
    EXPECT_FALSE(selects_units(" -E \"package(a)\""));
    EXPECT_FALSE(selects_units(" -E"));
    EXPECT_TRUE(selects_units(" -E 'unclosed"));
    EXPECT_FALSE(selects_units(" -p a"));
    EXPECT_TRUE(selects_units(" -E 'a' x 'kind(test)'"));
}

// consumption maps a package and test target to the bins that test uses: app/a uses probe, app/b
// uses zed and probe, lonely/l none. package_bins is the per-package union of those sets, and
// unit_bins is what a unit-level run needs.
TestModel model() {
    TestModel m;
    m.consumption = {{{"app", "a"}, {"probe"}}, {{"app", "b"}, {"zed", "probe"}}, {{"lonely", "l"}, {}}};
    m.package_bins = {{"app", {"probe", "zed"}}, {"lonely", {}}};
    m.unit_bins = {"probe", "unitbin"};
    return m;
}

// A single -p takes the package's set and a --test narrows it to that target's set. An unknown
// target or package, a package using no bins, two -p values or a --test without -p all give the
// empty set.
TEST(TestBinsConsumed, Tests) {
    TestModel m = model();
    using Set = std::set<std::string>;
    EXPECT_EQ(test_bins_consumed(" -p app", m), (Set{"probe", "zed"}));
    EXPECT_EQ(test_bins_consumed(" -p app --test a", m), (Set{"probe"}));
    EXPECT_EQ(test_bins_consumed(" -p app --test nope", m), Set{});
    EXPECT_EQ(test_bins_consumed(" -p lonely", m), Set{});
    EXPECT_EQ(test_bins_consumed(" -p other", m), Set{});
    EXPECT_EQ(test_bins_consumed(" -p lonely -p app", m), Set{});
    EXPECT_EQ(test_bins_consumed(" --test a", m), Set{});
}

// Each row holds workflow, job, shown invocation, needed bins, bins not yet built, and verdict. An
// unnarrowed test run or a double-quoted filter counts as a workspace build, so later narrow runs
// get WORKSPACE. A --bin build before the run takes its bins off the missing set. One later in the
// same step gives PREBUILD instead. A check builds nothing.
TEST(JobRows, Verdicts) {
    TestModel m = model();
    struct Case {
        const char* name;
        Strings runs;
        std::vector<PerjobRow> rows;
    } cases[] = {
        {"a workspace build first makes a later narrow run WORKSPACE",
         {"cargo nextest run", "cargo nextest run -p app --test a"},
         {{"ci.yml", "j", "cargo nextest run -p app --test a", {"probe"}, {}, JobClass::Workspace}}},
        {"cargo check builds nothing",
         {"cargo check", "cargo test -p app"},
         {{"ci.yml", "j", "cargo test -p app", {"probe", "zed"}, {"probe", "zed"}, JobClass::None}}},
        {"a declared prebuild of some bins",
         {"cargo check", "cargo build -p tools --bin probe", "cargo test -p app"},
         {{"ci.yml", "j", "cargo test -p app", {"probe", "zed"}, {"zed"}, JobClass::None}}},
        {"a prebuild later in the same step counts",
         {"cargo test -p app --test a && cargo build -p tools --bin probe"},
         {{"ci.yml", "j", "cargo test -p app --test a", {"probe"}, {}, JobClass::Prebuild}}},
        {"no consumed bin, no row", {"cargo test -p lonely"}, {}},
        {"a --bin value, no row", {"cargo test -p app --bin x"}, {}},
        {"a single-quoted unit filter needs the unit bins",
         {"cargo nextest run -E 'package(app)'"},
         {{"ci.yml",
           "j",
           "cargo nextest run -E 'package(app)'",
           {"probe", "unitbin"},
           {"probe", "unitbin"},
           JobClass::None}}},
        {"the same filter in double quotes builds the workspace",
         {"cargo nextest run -E \"package(app)\"", "cargo test -p app --test a"},
         {{"ci.yml", "j", "cargo test -p app --test a", {"probe"}, {}, JobClass::Workspace}}},
        {"--lib needs the unit bins",
         {"cargo test -p lonely --lib   "},
         {{"ci.yml",
           "j",
           "cargo test -p lonely --lib",
           {"probe", "unitbin"},
           {"probe", "unitbin"},
           JobClass::None}}},
        {"a narrow cargo check gives no row", {"cargo check -p app"}, {}},
        // A row keeps what the table shows of its invocation, trimmed as the whole text would be.
        {"a long invocation is kept as far as it is shown",
         {"cargo test -p app --test a                  \tx"},
         {{"ci.yml", "j", "cargo test -p app --test a            ", {"probe"}, {"probe"}, JobClass::None}}},
        {"white space after the part shown is trimmed",
         {"cargo test -p app --test a                  \t"},
         {{"ci.yml", "j", "cargo test -p app --test a", {"probe"}, {"probe"}, JobClass::None}}},
        {"every invocation of one line runs to its end",
         {"cargo test -p app --test b cargo nextest run -E 'package(x)'"},
         {{"ci.yml",
           "j",
           "cargo test -p app --test b cargo nexte",
           {"probe", "zed"},
           {"probe", "zed"},
           JobClass::None},
          {"ci.yml",
           "j",
           "cargo nextest run -E 'package(x)'",
           {"probe", "unitbin"},
           {"probe", "unitbin"},
           JobClass::None}}},
    };
    // The case names state the expected verdict; each tells job_rows' rule from one small set of
    // runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The runs are the job's steps in order, and each row repeats the workflow file and job
        // name given here. In the last case the first invocation's text runs to the line's end but
        // is cut to its first 38 characters, "cargo test -p app --test b cargo nexte".
        EXPECT_EQ(job_rows("ci.yml", WorkflowJob{"j", c.runs}, m), c.rows);
    }
}

// The three rows are a cut-down long workflow and job, a WORKSPACE row, and a script row with no
// needs marked UNMODELLED. The summary counts 2 rows with needs, 1 of them UNGUARANTEED (the NONE
// row that misses zed). It counts 1 script invocation, with 0 consuming bins.
TEST(PerjobTable, Golden) {
    std::vector<PerjobRow> rows = {
        {"a-very-long-workflow-name.yml",
         "t\xC3\xA9st-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "cargo nextest run -p app --test a-very-long-test-name",
         {"probe", "zed"},
         {"zed"},
         JobClass::None},
        {"ci.yml", "j", "cargo test -p app", {"probe"}, {}, JobClass::Workspace},
        {"t.sh", "(script)", "cargo test -p app ", {}, {}, JobClass::Unmodelled},
    };
    // The columns are 13, 23, 41 and 27 wide, and each value is cut to one less than its width.
    // "a-very-long-workflow-name.yml" shows as "a-very-long-", the invocation as its first 38
    // characters. The job name's cut counts characters, not bytes.
    std::string want =
        "workflow     job                    invocation                               needs                  "
        "    "
        "verdict\n" +
        std::string(118, '-') +
        "\n"
        "a-very-long- "
        "t\xC3\xA9st-\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
        "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 cargo nextest run -p app --test a-very   "
        "probe,zed         "
        "         NONE  MISSING=zed\n"
        "ci.yml       j                      cargo test -p app                        probe                  "
        "    "
        "WORKSPACE\n"
        "t.sh         (script)               cargo test -p app                                               "
        "    "
        "UNMODELLED\n"
        "\n"
        "narrow invocations consuming cross-package bins: 2   UNGUARANTEED: 1\n"
        "narrow invocations inside CI scripts (this model cannot see what a job built before them): 1   of "
        "those "
        "consuming cross-package bins: 0\n"
        "A zero above is a fact about TODAY'S workflows. This is a drift guard: it catches the day a narrow "
        "invocation "
        "lands in a job that does not build what it consumes.\n";
    EXPECT_EQ(render_perjob_table(rows), want);
    // The header is exactly 111 bytes wide even though the dashed rule under it is 118.
    EXPECT_EQ(std::string_view(want).substr(0, want.find('\n')).size(), 111u);
}

}  // namespace
}  // namespace quarn

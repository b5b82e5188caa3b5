// Check step 9: the duplicate grouping, the metadata reading, and the whole check against fake cargo
// scripts (exact reports, exit code 1), the recorded cargo of the test build, and real cargo when the
// machine has it.
#include "quarn/src/binnames.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "quarn/src/build_info.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::find_real_cargo;
using testing::HandlerRun;
using testing::run_handler;
using testing::TempDir;
using testing::TestCtx;

// The three UTF-8 bytes are an em dash. The cause of the failure and a newline follow this prefix.
const std::string kEnumerate = "quarn check: FAILED \xE2\x80\x94 could not enumerate bin targets: ";
const std::string kNoBins =
    "quarn check: FAILED \xE2\x80\x94 cargo enumerated no bin targets. That is a fault in the instrument, "
    "not a clean "
    "workspace, and a silent pass here would certify nothing.\n";
const std::string kDupHead =
    "quarn check: FAILED \xE2\x80\x94 duplicate bin name(s) across workspace packages\n";
const std::string kDupTail =
    "  Same-named bins share one `target/<profile>/` output filename and clobber each other; a "
    "CARGO_BIN_EXE_* "
    "lookup then resolves to whichever built last.\n";

// The metadata of packages given as (name JSON, targets JSON) pairs.
std::string metadata(std::initializer_list<std::pair<std::string, std::string>> packages) {
    // Each name is raw JSON, so callers pass a quoted string or a non-string such as null.
    // Packages are joined in the order given.
    std::string s = R"({"packages":[)";
    bool first = true;
    for (const auto& [name, targets] : packages) {
        if (!first) s += ",";
        first = false;
        s += R"({"name":)" + name + R"(,"version":"0.1.0","targets":)" + targets + "}";
    }
    return s + R"(],"workspace_members":[],"version":1})";
}

// One bin target as cargo metadata lists it; src_path is a placeholder value.
std::string bin(std::string_view name) {
    return R"({"kind":["bin"],"crate_types":["bin"],"name":")" + std::string(name) + R"(","src_path":"/x"})";
}

TEST(DuplicateBins, GroupsByNameInByteOrder) {
    // solo/only has one package and same/twice has one package twice, so neither forms a group.
    std::vector<BinTarget> bins = {
        {"app-b", "tool"}, {"app-a", "tool"}, {"solo", "only"}, {"same", "twice"}, {"same", "twice"},
        {"p2", "a"},       {"p1", "Z"},       {"p3", "Z"},      {"p1", "a"},       {"p2", "tool"},
    };
    // Only names declared by two or more distinct packages form groups. Names sort by bytes, so
    // "Z" (0x5A) comes before "a" (0x61), and each group's packages are sorted too.
    std::vector<DuplicateBin> want = {
        {"Z", {"p1", "p3"}},
        {"a", {"p1", "p2"}},
        {"tool", {"app-a", "app-b", "p2"}},
    };
    EXPECT_EQ(duplicate_bins(bins), want);
    EXPECT_EQ(duplicate_bins({}), std::vector<DuplicateBin>{});
}

// Every case parses successfully: shapes that do not fit are skipped or read as empty rather than
// rejected.
TEST(BinsFromMetadata, ReadsLeniently) {
    struct Case {
        const char* name;
        std::string json;
        std::vector<BinTarget> want;
    };
    const Case cases[] = {
        {"bins in package and target order",
         metadata({{R"("b")", "[" + bin("y") + "," + bin("x") + "]"}, {R"("a")", "[" + bin("z") + "]"}}),
         {{"b", "y"}, {"b", "x"}, {"a", "z"}}},
        {"library targets contribute nothing",
         metadata({{R"("lib")", R"([{"kind":["lib"],"name":"lib"},{"kind":["rlib","cdylib"],"name":"c"}])"}}),
         {}},
        {"bin among other kinds counts",
         metadata({{R"("p")", R"([{"kind":["lib","bin"],"name":"t"}])"}}),
         {{"p", "t"}}},
        {"kind must hold the string bin",
         metadata({{R"("p")", R"([{"kind":"bin","name":"a"},{"kind":[["bin"]],"name":"b"},{"name":"c"}])"}}),
         {}},
        {"target without a string name is skipped",
         metadata(
             {{R"("p")", R"([{"kind":["bin"]},{"kind":["bin"],"name":7},{"kind":["bin"],"name":"ok"}])"}}),
         {{"p", "ok"}}},
        {"package name not a string reads as empty", metadata({{"null", "[" + bin("t") + "]"}}), {{"", "t"}}},
        {"package without a name", R"({"packages":[{"targets":[)" + bin("t") + "]}]}", {{"", "t"}}},
        {"targets not an array", metadata({{R"("p")", "{}"}}), {}},
        {"packages missing", "{}", {}},
        {"packages not an array", R"({"packages":{"a":1}})", {}},
        {"a package that is not an object", R"({"packages":[1,"x",null]})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = bins_from_metadata(c.json);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.want);
    }
    // Text before the JSON is not skipped, so a warning line in front of it fails the whole parse.
    EXPECT_EQ(bins_from_metadata("warning: x\n{}").error(),
              "cargo metadata JSON: expected value at line 1 column 1");
    // An invalid UTF-8 byte inside a string fails the parse; the error gives its line and column.
    EXPECT_EQ(bins_from_metadata("{\"packages\":[{\"name\":\"a\xFF\"}]}").error(),
              "cargo metadata JSON: invalid unicode code point at line 1 column 24");
}

// Runs only this step with the given cargo and root, with the root as the working folder.
HandlerRun run_check_at(const std::string& cargo, const std::string& root, Env env = {}) {
    return run_handler([&](Ctx& c) { check_bin_names_at(c, cargo, root); }, std::move(env), root);
}

// All reporting goes to stderr, and stdout stays empty in every case.
TEST(CheckBinNames, ReportsThroughAFakeCargo) {
    TempDir t;
    FakeBin fake(t / "bin");
    auto script = [&](std::string_view name, std::string_view body) { return fake.add(name, body); };
    // The JSON goes into a file and the script only cats it, so no JSON needs shell quoting.
    auto printing = [&](std::string_view name, const std::string& json) {
        std::string path = t.write(std::string(name) + ".json", json);
        return script(name, "cat '" + path + "'");
    };
    struct Case {
        const char* name;
        std::string cargo;
        int code;
        std::string err;
    };
    // The library target named tool is not counted. Groups come in byte order of name, and
    // packages within a group come sorted.
    const Case cases[] = {
        {"unique names pass",
         printing("unique", metadata({{R"("a")", "[" + bin("x") + "]"}, {R"("b")", "[" + bin("y") + "]"}})),
         0, ""},
        {"duplicates are reported",
         printing("dups", metadata({{R"("app-b")", "[" + bin("tool") + "," + bin("Z") + "]"},
                                    {R"("app-a")", "[" + bin("tool") + "]"},
                                    {R"("lib")", R"([{"kind":["lib"],"name":"tool"}])"},
                                    {R"("zed")", "[" + bin("Z") + "]"}})),
         1, kDupHead + "  Z declared by: app-b, zed\n  tool declared by: app-a, app-b\n" + kDupTail},
        {"one package declaring a name twice is no duplicate",
         printing("self", metadata({{R"("p")", "[" + bin("t") + "," + bin("t") + "]"}})), 0, ""},
        {"no bin targets", printing("nobins", metadata({{R"("lib")", R"([{"kind":["lib"],"name":"lib"}])"}})),
         1, kNoBins},
        {"empty workspace", printing("empty", R"({"packages":[]})"), 1, kNoBins},
        {"output that is not JSON", script("notjson", "echo 'not json'"), 1,
         kEnumerate + "cargo metadata JSON: expected ident at line 1 column 2\n"},
        {"empty output", script("silent", "exit 0"), 1,
         kEnumerate + "cargo metadata JSON: EOF while parsing a value at line 1 column 0\n"},
        {"cargo fails: its stderr, lossily decoded, with its line end escaped",
         script("fails", "printf 'error: bad manifest \\377\\n' >&2; echo '{}'; exit 101"), 1,
         kEnumerate + "cargo metadata failed: error: bad manifest \xEF\xBF\xBD\\n\n"},
        {"cargo killed by a signal", script("killed", "kill -9 $$"), 1,
         kEnumerate + "cargo metadata failed: \n"},
        {"cargo missing", t / "bin/no-such-cargo", 1,
         kEnumerate + "cargo metadata did not run: No such file or directory (os error 2)\n"},
    };
    // Every failure exits 1, the same as finding duplicates.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRun r = run_check_at(c.cargo, t.path());
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CheckBinNames, RunsCargoMetadataInTheRoot) {
    TempDir t;
    FakeBin fake(t / "bin");
    // The space in the folder name checks that the root reaches cargo as a single argument.
    std::string root = t / "work tree";
    ASSERT_TRUE(create_dir_all(root));
    std::string log = t / "args.log";
    std::string cargo =
        fake.add("cargo", "pwd > '" + log + "'; for a in \"$@\"; do echo \"$a\" >> '" + log +
                              "'; done; echo '" + metadata({{R"("p")", "[" + bin("t") + "]"}}) + "'");
    HandlerRun r = run_check_at(cargo, root);
    EXPECT_EQ(r.code, 0) << r.err;
    // Cargo is started in the root with exactly these arguments.
    EXPECT_EQ(testing::read_file(log), root + "\nmetadata\n--no-deps\n--format-version\n1\n");
}

// check_bin_names itself: the recorded cargo of the test build runs $QUARN_E2E_CARGO; a cargo first on
// PATH is never used.
TEST(CheckBinNames, UsesTheRecordedCargo) {
    TempDir t;
    FakeBin path_bin(t / "path");
    // This PATH cargo would print {}, which would end in kNoBins rather than the duplicate report
    // expected below.
    path_bin.add("cargo", "echo '{}'");
    FakeBin recorded(t / "recorded");
    std::string target = recorded.add(
        "cargo",
        "echo '" + metadata({{R"("a")", "[" + bin("dup") + "]"}, {R"("b")", "[" + bin("dup") + "]"}}) + "'");
    HandlerRun r = run_handler(
        check_bin_names, Env::from({{"PATH", path_bin.path_value()}, {"QUARN_E2E_CARGO", target}}), t.path());
    // Exit 1 with the duplicate report shows that the cargo named by QUARN_E2E_CARGO ran.
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kDupHead + "  dup declared by: a, b\n" + kDupTail);
    // The cargo recorded for the test build is an absolute path.
    EXPECT_TRUE(std::string_view(recorded_cargo()).starts_with("/"));
}

// Real cargo as an independent oracle: two packages of a fixture workspace declare the same bin.
TEST(CheckBinNames, RealCargoOnATwoPackageWorkspace) {
    std::string cargo = find_real_cargo();
    if (cargo.empty())
        GTEST_SKIP() << "cargo is not on PATH (or QUARN_REAL_CARGO): the real-cargo oracle cannot run";
    TempDir t;
    // The user's cargo configuration stays out: a private CARGO_HOME, offline.
    Env env = Env::from_process();
    env.set("CARGO_HOME", t / "cargo-home");
    env.set("CARGO_NET_OFFLINE", "true");
    // check_bin_names at the end of this test runs this cargo through QUARN_E2E_CARGO.
    env.set("QUARN_E2E_CARGO", cargo);
    auto probe = testing::run_program(cargo, {"--version"}, t.path(), env);
    if (probe.code != 0)
        GTEST_SKIP() << cargo << " --version failed, so cargo cannot serve as an oracle: " << probe.err;

    std::string root = t / "ws";
    // lib-c declares no bin, so only the two tool bins should be reported.
    t.write("ws/Cargo.toml", "[workspace]\nmembers = [\"app-a\", \"app-b\", \"lib-c\"]\nresolver = \"2\"\n");
    for (const char* app : {"app-a", "app-b"}) {
        t.write(std::string("ws/") + app + "/Cargo.toml",
                std::string("[package]\nname = \"") + app +
                    "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[[bin]]\nname = \"tool\"\npath = "
                    "\"src/main.rs\"\n");
        t.write(std::string("ws/") + app + "/src/main.rs", "fn main() {}\n");
    }
    t.write("ws/lib-c/Cargo.toml", "[package]\nname = \"lib-c\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    t.write("ws/lib-c/src/lib.rs", "");

    auto bins = workspace_bins_at(TestCtx(env, root).ctx, cargo, root);
    ASSERT_TRUE(bins) << bins.error();
    // Real cargo lists the bins in package order, and each target keeps the package that declares
    // it.
    EXPECT_EQ(*bins, (std::vector<BinTarget>{{"app-a", "tool"}, {"app-b", "tool"}}));

    // The whole step through the recorded cargo of the test build.
    HandlerRun r = run_handler(check_bin_names, env, root);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, kDupHead + "  tool declared by: app-a, app-b\n" + kDupTail);
}

}  // namespace
}  // namespace quarn

// `gen` through the test build, whose work tree is the fixture folder QUARN_E2E_ROOT: a fake cargo
// first on PATH, and a fake vek program where the build would leave it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::TempDir;

const std::string kFixtures = std::string(QUARN_SOURCE_DIR) + "/crates/quarn/tests/fixtures/gen";
// The test build's work tree is shared by every case here: each GenTree resets it, so each case
// starts from the same tree, and the pages below are checked for presence as well as text.
const std::string kRoot = QUARN_E2E_ROOT;
const std::string kCliPage = kRoot + "/docs-site/src/cli/reference.md";
const std::string kLogPage = kRoot + "/docs-site/src/changelog.md";

std::string fixture(std::string_view name) {
    return testing::read_file(join(kFixtures, name));
}

// Makes the parent folders, writes the text and sets the mode; a failed ASSERT returns only from
// this helper, so the caller runs on with the test marked failed.
void write_file(const std::string& path, std::string_view text, mode_t mode = 0644) {
    if (auto up = parent(path)) {
        ASSERT_TRUE(create_dir_all(*up).ok());
    }
    ASSERT_TRUE(write_whole(path, text).ok()) << path;
    ::chmod(path.c_str(), mode);
}

// Puts a CR before every LF, so "a\nb\n" becomes "a\r\nb\r\n"; an existing CR LF would become CR
// CR LF.
std::string with_crlf(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The fixture work tree (reset), with a CR LF changelog and the page folders; the fakes in a
// private folder. `target` is CARGO_TARGET_DIR as given (none: unset).
struct GenTree {
    TempDir tmp;
    FakeBin bin{tmp / "bin"};
    Env env = testing::clean_env(bin.path_value(), tmp.path(), tmp.path());
    std::string exe;

    // The changelog goes in with CR LF line ends while the golden page has LF, so every write case
    // also proves that gen reads CR LF input. With no target given, CARGO_TARGET_DIR points into
    // the private folder; exe is the target joined onto the root plus debug/vek, where the fake
    // program is placed.
    explicit GenTree(std::optional<std::string> target = std::nullopt) {
        testing::reset_dir(kRoot);
        write_file(kRoot + "/CHANGELOG.md", with_crlf(fixture("CHANGELOG.md")));
        EXPECT_TRUE(create_dir_all(kRoot + "/docs-site/src/cli").ok());
        write_file(bin.dir() + "/cargo", fixture("cargo.sh"), 0755);
        if (!target) target = tmp / "target";
        env.set("CARGO_TARGET_DIR", *target);
        exe = join(kRoot, *target, "debug", "vek");
        write_file(exe, fixture("vek.sh"), 0755);
    }
    // Runs the test build from the private folder, not the work tree, so pages appearing under
    // kRoot show that gen finds the tree without using the current folder.
    testing::RunResult gen(std::vector<std::string> args = {"gen"}) const {
        return testing::run_program(QUARN_E2E_BIN, args, tmp.path(), env);
    }
};

// What a successful gen prints on stderr: the CLI page first, then the changelog page, each by its
// absolute path.
const std::string kWroteBoth = "quarn gen: wrote " + kCliPage + "\nquarn gen: wrote " + kLogPage + "\n";

TEST(GenE2e, WritesTheGoldenPages) {
    struct Case {
        const char* name;
        std::optional<std::string> target;  // "{tmp}" stands for the private folder
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"absolute CARGO_TARGET_DIR", "{tmp}/target", {"gen"}},
        {"relative CARGO_TARGET_DIR", "out", {"gen"}},
        {"empty CARGO_TARGET_DIR", "", {"gen"}},
        {"further words ignored", "{tmp}/target", {"gen", "--check", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        std::optional<std::string> target = c.target;
        // The placeholder {tmp} is five characters, so "{tmp}/target" becomes <scratch>/target;
        // scratch is declared before the tree, so it outlives it.
        if (target && target->starts_with("{tmp}")) target = scratch.path() + target->substr(5);
        GenTree t(target);
        if (target && target->empty()) {
            // Empty counts as unset: the build lands in <root>/target.
            t.exe = kRoot + "/target/debug/vek";
            write_file(t.exe, fixture("vek.sh"), 0755);
        }
        // The last case passes --check x, and gen still writes both pages, so the words after gen
        // change nothing.
        auto r = t.gen(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kWroteBoth);
        EXPECT_EQ(testing::read_file(kCliPage), fixture("reference.md"));
        EXPECT_EQ(testing::read_file(kLogPage), fixture("changelog.md"));
        auto root = realpath_of(kRoot);
        ASSERT_TRUE(root.ok());
        // The fake cargo logs each call as a --- call line, then one argument per line, then its
        // working folder; that folder is the resolved root, so the expected text is built from
        // realpath_of(kRoot).
        EXPECT_EQ(t.bin.log("cargo"), "--- call\nbuild\n-q\n-p\nvek\n--bin\nvek\n" + *root + "\n");
    }
}

TEST(GenE2e, Failures) {
    const std::string stop_head = "thread 'main' stopped at crates/quarn/src/gendocs.cpp:";
    struct Case {
        const char* name;
        // A captureless lambda converts to this plain function pointer; each one breaks one thing
        // in a fresh tree before gen runs.
        void (*change)(GenTree&);
        int code;
        std::string err;  // "{exe}" stands for the vek program's path; a stop's message ends it
        bool cli_page_written;
    };
    const Case cases[] = {
        {"a command's help is blank", [](GenTree& t) { t.env.set("FAKE_VEK_BLANK", "daemon status"); }, 1,
         "quarn: \"{exe}\" \"daemon\" \"status\" \"--help\" produced empty help (exit code: 0); stderr:\n\n",
         false},
        {"a command's help fails", [](GenTree& t) { t.env.set("FAKE_VEK_FAIL", "api --adapter x"); }, 1,
         "quarn: \"{exe}\" \"api\" \"--adapter\" \"x\" \"--help\" failed (exit code: 3); stderr:\n"
         "error: unknown adapter\\n\n",
         false},
        {"the program is missing", [](GenTree& t) { ASSERT_TRUE(remove_file(t.exe).ok()); }, 1,
         "quarn: run \"{exe}\" \"--help\": No such file or directory (os error 2)\n", false},
        {"the build fails", [](GenTree& t) { t.env.set("FAKE_CARGO_EXIT", "1"); }, 101,
         "building vek failed\n", false},
        {"no cargo", [](GenTree& t) { t.env.set("PATH", t.tmp / "empty"); }, 101,
         "cargo build vek: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n", false},
        {"the page folder is missing",
         [](GenTree&) { ASSERT_TRUE(remove_dir_all(kRoot + "/docs-site").ok()); }, 1,
         "quarn gen: write docs-site/src/cli/reference.md: No such file or directory (os error 2)\n", false},
        {"CHANGELOG.md is missing", [](GenTree&) { ASSERT_TRUE(remove_file(kRoot + "/CHANGELOG.md").ok()); },
         1,
         "quarn gen: wrote " + kCliPage + "\nquarn: read " + kRoot +
             "/CHANGELOG.md: No such file or directory (os error 2)\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GenTree t;
        c.change(t);
        auto r = t.gen();
        std::string want;
        // Replaces each {exe} with the program's path: at jumps five characters past each hit, and
        // once no hit is left the rest is appended and the loop breaks, so "a{exe}b" becomes a,
        // the path, then b.
        for (size_t at = 0, hit; at <= c.err.size(); at = hit + 5) {
            hit = c.err.find("{exe}", at);
            want.append(c.err, at, hit == std::string::npos ? std::string::npos : hit - at);
            if (hit == std::string::npos) break;
            want += t.exe;
        }
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        // Exit 101 is a stop, whose first line names a source line that moves with edits, so only
        // its head and the message at its end are checked.
        if (c.code == 101) {
            EXPECT_TRUE(r.err.starts_with(stop_head)) << r.err;
            EXPECT_TRUE(r.err.ends_with(":\n" + want)) << r.err;
        } else {
            EXPECT_EQ(r.err, want);
        }
        // Only the missing-changelog case writes the CLI page, and it writes the golden one before
        // failing; no failure case writes the changelog page.
        EXPECT_EQ(exists(kCliPage), c.cli_page_written);
        if (c.cli_page_written) {
            EXPECT_EQ(testing::read_file(kCliPage), fixture("reference.md"));
        }
        EXPECT_FALSE(exists(kLogPage));
    }
}

// A help call that leaves a background process holding its output: gen reads on for a short
// while after the call ended, not until that process lets go.
TEST(GenE2e, AHelpThatLeavesAChildHoldingItsOutput) {
    GenTree t;
    const std::string real = t.tmp / "vek-real";
    write_file(real, fixture("vek.sh"), 0755);
    const std::string pid_file = t.tmp / "lingering.pid";
    // On the top --help call only, the wrapper starts a sleep that outlasts kRunBoundSeconds twice
    // over and inherits the call's output, records its pid, then hands over to the real fixture
    // program.
    write_file(t.exe,
               "#!/bin/sh\nif [ \"$*\" = --help ]; then sleep " +
                   std::to_string(2 * testing::kRunBoundSeconds) + " & echo $! > '" + pid_file +
                   "'; fi\nexec '" + real + "' \"$@\"\n",
               0755);
    auto r = testing::run_bounded(QUARN_E2E_BIN, {"gen"}, t.tmp.path(), t.env);
    // The pid file is written during the top help call, so it is read only after the run has
    // returned.
    pid_t lingering = static_cast<pid_t>(std::stol(testing::read_file(pid_file)));
    ::kill(lingering, SIGKILL);  // no process of the test outlives it
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, kWroteBoth);
    EXPECT_EQ(testing::read_file(kCliPage), fixture("reference.md"));
}

}  // namespace
}  // namespace quarn

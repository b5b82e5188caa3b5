// Check step 1: the line scanners against manifests and locks shaped the ways a real one can be,
// and the report and stops of the whole step.
#include "quarn/src/patchpins.hpp"

#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;
using testing::TestCtx;

const std::string kEntry = "swarm-discovery = { git = \"https://x.invalid/sd\", rev = \"abc\" }\n";
const std::string kGoodManifest = "[workspace]\n\n[patch.crates-io]\n" + kEntry;
const std::string kGoodLock =
    "[[package]]\nname = \"swarm-discovery\"\nversion = \"0.6.0\"\nsource = "
    "\"git+https://x.invalid/sd#abc\"\n";

// Puts a CR before every LF, so the scanners are fed Windows line endings.
std::string crlf(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// 'A', 'B', 'C' for the problem found, '-' for none.
char verdict(std::string_view manifest, std::string_view lock) {
    // Uses a single-row table, so at most one problem is expected. The problem is classified by
    // its text: 'A' for no rev-pinned manifest entry, 'B' for a lock resolving from the registry,
    // 'C' for revs that disagree.
    const LoadBearingPatch row[] = {{"swarm-discovery", "r"}};
    auto problems = patch_pin_problems(manifest, lock, row);
    if (problems.empty()) return '-';
    EXPECT_EQ(problems.size(), 1u);
    if (problems[0].find(": NO `[patch.crates-io]`") != std::string::npos) return 'A';
    if (problems[0].find("from the REGISTRY") != std::string::npos) return 'B';
    return 'C';
}

// The manifest scanner needs the exact [patch.crates-io] header (surrounding spaces allowed) and a
// double-quoted rev anywhere in the inline table. Only the first line naming the package counts.
// In the lock, the first package block with a source line decides. Missing or non-git sources, and
// git sources without '#', count as registry. The rev after the last '#' must equal the pinned one
// exactly.
TEST(PatchPins, Verdicts) {
    struct Case {
        const char* name;
        std::string manifest, lock;
        char want;
    };
    const Case cases[] = {
        {"pinned and locked", kGoodManifest, kGoodLock, '-'},
        {"rev right after the brace", "[patch.crates-io]\nswarm-discovery = {rev=\"abc\", git = \"g\"}\n",
         kGoodLock, '-'},
        {"rev after a comma without space",
         "[patch.crates-io]\nswarm-discovery = {git=\"g\",rev = \"abc\"}\n", kGoodLock, '-'},
        {"section header with spaces around", "  [patch.crates-io]  \n" + kEntry, kGoodLock, '-'},
        {"CR LF files", crlf(kGoodManifest), crlf(kGoodLock), '-'},
        {"dotted section", "[patch.crates-io.swarm-discovery]\ngit = \"g\"\nrev = \"abc\"\n", kGoodLock, 'A'},
        {"outside the section", "[dependencies]\n" + kEntry, kGoodLock, 'A'},
        {"after another header", "[patch.crates-io]\n[workspace]\n" + kEntry, kGoodLock, 'A'},
        {"single-quoted rev", "[patch.crates-io]\nswarm-discovery = { git = 'g', rev = 'abc' }\n", kGoodLock,
         'A'},
        {"only prev", "[patch.crates-io]\nswarm-discovery = { prev = \"abc\" }\n", kGoodLock, 'A'},
        {"a longer name only", "[patch.crates-io]\nswarm-discovery-extra = { rev = \"abc\" }\n", kGoodLock,
         'A'},
        {"the first entry line settles it",
         "[patch.crates-io]\nswarm-discovery = { git = \"g\" }\nswarm-discovery = { rev = \"abc\" }\n",
         kGoodLock, 'A'},
        {"registry source", kGoodManifest,
         "[[package]]\nname = \"swarm-discovery\"\nsource = "
         "\"registry+https://github.com/rust-lang/crates.io-index\"\n",
         'B'},
        {"no source line", kGoodManifest, "[[package]]\nname = \"swarm-discovery\"\nversion = \"1\"\n", 'B'},
        {"git source without #", kGoodManifest,
         "[[package]]\nname = \"swarm-discovery\"\nsource = \"git+https://g\"\n", 'B'},
        {"package absent", kGoodManifest, "[[package]]\nname = \"other\"\nsource = \"git+https://g#abc\"\n",
         'B'},
        {"the first block with a source decides", kGoodManifest,
         "[[package]]\nname = \"swarm-discovery\"\nversion = \"1\"\n\n[[package]]\nname = "
         "\"swarm-discovery\"\n"
         "source = \"git+https://g#abc\"\n",
         '-'},
        {"short rev against a full one", kGoodManifest,
         "[[package]]\nname = \"swarm-discovery\"\nsource = \"git+https://g#abcdef\"\n", 'C'},
        {"a later # wins", kGoodManifest,
         "[[package]]\nname = \"swarm-discovery\"\nsource = \"git+https://g#x#abc\"\n", '-'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.manifest, c.lock), c.want);
    }
}

// A key matches only at the start or after whitespace, '{' or ','; that is why "prev" and
// "revision" do not match "rev". The value must be double-quoted and closed. parse_key_value needs
// the key at line start, allowing leading spaces, and ignores text after the closing quote.
TEST(PatchPins, FindKeyValue) {
    struct Case {
        std::string_view text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"rev = \"a\"", "a"},           {"{ x = 1,\trev = \"b\" }", "b"}, {"x rev=\"c\"", "c"},
        {"x,rev = \"d\"", "d"},         {"{rev = \"e\"}", "e"},           {"prev = \"x\", rev = \"f\"", "f"},
        {"rev = \"open", std::nullopt}, {"rev = 'g'", std::nullopt},      {"revision = \"h\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_key_value(c.text, "rev"), c.want);
    }
    EXPECT_EQ(parse_key_value("  name  =  \"x y\" trailing", "name"), "x y");
    EXPECT_EQ(parse_key_value("name = x", "name"), std::nullopt);
}

using StepRun = testing::HandlerRun;

// Runs the step with a given table against the tree at root and asserts stdout stays empty.
StepRun run_step(const std::string& root, std::span<const LoadBearingPatch> table) {
    StepRun r = testing::run_handler([&](Ctx& c) { check_patch_pins_with(c, table); }, {}, root);
    EXPECT_EQ(r.out, "");
    return r;
}

// Rows are reported in table order, each with its message and reason. The passing row "ok" adds
// nothing. Row a has no manifest entry, b's lock source is registry+, and c's lock rev 9 differs
// from the pinned 2.
TEST(PatchPins, ReportOfEveryFailingRow) {
    TempDir t;
    t.write("Cargo.toml",
            "[patch.crates-io]\nb = { rev = \"1\" }\nc = { rev = \"2\" }\nok = { rev = \"3\" }\n");
    t.write("Cargo.lock",
            "[[package]]\nname = \"b\"\nsource = \"registry+x\"\n[[package]]\nname = \"c\"\nsource = "
            "\"git+x#9\"\n"
            "[[package]]\nname = \"ok\"\nsource = \"git+x#3\"\n");
    const LoadBearingPatch table[] = {{"a", "why a"}, {"ok", "fine"}, {"b", "why b"}, {"c", "why c"}};
    auto r = run_step(t.path(), table);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(
        r.err,
        "quarn check: load-bearing [patch.crates-io] pin(s) not in force:\n"
        "  a: NO `[patch.crates-io]` entry pinning it by `rev` in Cargo.toml. If the stanza was deleted, the "
        "build silently returns to the registry crate and the defect it patches comes back. Restore it, or "
        "\xE2\x80\x94 if the pin is genuinely done \xE2\x80\x94 remove a from LOAD_BEARING_PATCHES in "
        "crates/quarn/src/main in the SAME commit, so dropping the guard is a reviewed act.\n"
        "    why it exists: why a\n"
        "  b: Cargo.toml pins rev 1, but Cargo.lock resolves b from the REGISTRY (no `git+\xE2\x80\xA6#rev` "
        "source). A full re-resolve or a dependency bump has dropped the patch, so the defect it fixes is "
        "back in every build.\n    why it exists: why b\n"
        "  c: Cargo.toml pins rev 2 but Cargo.lock resolves 9. The lock and the manifest disagree "
        "\xE2\x80\x94 re-resolve with `cargo update -p c` and commit the lock.\n    why it exists: why c\n");
}

TEST(PatchPins, TheCompiledInRow) {
    // Exactly one row is compiled in. Its reason must mention each listed fact and stay within 520
    // ± 80 characters.
    ASSERT_EQ(LOAD_BEARING_PATCHES.size(), 1u);
    const LoadBearingPatch& row = LOAD_BEARING_PATCHES[0];
    EXPECT_EQ(row.package, "swarm-discovery");
    for (std::string_view must : {"releases#125", "10 ms", "100 Hz", "0.38.1", "two processor cores",
                                  "two weeks", "no registry release", "exactly 0.6.0-alpha.2"})
        EXPECT_NE(row.reason.find(must), std::string_view::npos) << must;
    EXPECT_NEAR(static_cast<double>(row.reason.size()), 520.0, 80.0);

    TempDir t;
    // With no patch stanza and an empty lock, the compiled-in row fails, and the report ends with
    // its reason.
    t.write("Cargo.toml", "[workspace]\n");
    t.write("Cargo.lock", "");
    auto r = run_step(t.path(), LOAD_BEARING_PATCHES);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.ends_with("    why it exists: " + std::string(row.reason) + "\n")) << r.err;
}

// Unreadable inputs stop the step with code 101 and a message naming the file and its role. Stderr
// stays empty, so nothing is reported before the stop.
TEST(PatchPins, UnreadableInputsStop) {
    TempDir t;
    auto r = run_step(t.path(), LOAD_BEARING_PATCHES);
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.message,
              "Cargo.toml (the [patch.crates-io] stanzas): " +
                  testing::os_text("No such file or directory (os error 2)", testing::kWinFileNotFound));
    t.write("Cargo.toml", kGoodManifest);
    ASSERT_TRUE(create_dir_all(t / "Cargo.lock"));
    r = run_step(t.path(), LOAD_BEARING_PATCHES);
    EXPECT_EQ(r.code, 101);
    // Windows refuses to open a folder as a file with access denied.
    EXPECT_EQ(r.message, "Cargo.lock (the resolved graph the build actually uses): " +
                             testing::os_text("Is a directory (os error 21)", testing::kWinAccessDenied));
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quarn

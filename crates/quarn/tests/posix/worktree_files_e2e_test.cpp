// What stands in the work tree in place of a file, through the test build: a FIFO or a link to a
// device where a command reads a file must end the run at once with the read's error, or be
// passed over by a walk; a link where `gen` writes a page is replaced, never written through; and
// a link cycle under the docs ends the bundle's copy instead of feeding it for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/io.hpp"
#include "base/path.hpp"
#include "quarn/tests/posix/check_tree.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

const std::string kRoot = kCheckRoot;
const std::string kNotRegular = "Custom { kind: InvalidInput, error: \"not a regular file\" }";

// Puts a FIFO where `rel` was.
void plant_fifo(const std::string& rel) {
    std::string path = join(kRoot, rel);
    (void)remove_file(path);
    ASSERT_TRUE(create_dir_all(*parent(path)));
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Puts a link to a device that never ends where `rel` was.
void plant_zero(const std::string& rel) {
    std::string path = join(kRoot, rel);
    (void)remove_file(path);
    ASSERT_TRUE(create_dir_all(*parent(path)));
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
}

// Puts a link to a file of /proc where `rel` was: it reports a size of 0 and still yields data (others
// there, such as pagemap, yield hundreds of gigabytes).
void plant_proc(const std::string& rel) {
    std::string path = join(kRoot, rel);
    (void)remove_file(path);
    ASSERT_TRUE(create_dir_all(*parent(path)));
    ASSERT_EQ(::symlink("/proc/self/status", path.c_str()), 0) << path;
}

bool is_regular_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(WorkTreeFiles, NonFilesEndTheRunOrAreSkipped) {
    const std::string ok = "quarn check: OK\n";
    const std::string audit_ok =
        "BRAIN_READ_AUDIT_OK: 9 crate Rust files; nine feeds + attach explicit None; four reply controls; "
        "zero retired reader symbols\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> plant;
        int code;
        std::string err_end;  // how stderr ends; for a stop, its message
    };
    const std::vector<std::string> check = {"check"};
    const std::vector<std::string> bundle = {"docs-bundle", "site.tar.gz"};
    const Case cases[] = {
        {"check: the manifest", check, [] { plant_fifo("Cargo.toml"); }, 101,
         "Cargo.toml (the [patch.crates-io] stanzas): not a regular file"},
        {"check: the lock", check, [] { plant_fifo("Cargo.lock"); }, 101,
         "Cargo.lock (the resolved graph the build actually uses): not a regular file"},
        {"check: the checked-in CLI page", check, [] { plant_fifo("docs-site/src/cli/reference.md"); }, 1,
         "quarn check: read checked-in docs-site/src/cli/reference.md: not a regular file (run `cargo run -p "
         "quarn -- gen`)\n"},
        {"check: the changelog", check, [] { plant_fifo("CHANGELOG.md"); }, 1,
         "quarn: read " + kRoot + "/CHANGELOG.md: not a regular file\n"},
        {"check: a checked document", check, [] { plant_fifo("crates/vek-runtime/manifest.schema.json"); },
         101, "checked-in generated documentation: " + kNotRegular},
        {"check: llms.txt", check, [] { plant_fifo("docs-site/llms.txt"); }, 101,
         "docs-site/llms.txt (the curated index): " + kNotRegular},
        {"check: the summary", check, [] { plant_fifo("docs-site/src/SUMMARY.md"); }, 101,
         "SUMMARY.md: " + kNotRegular},
        {"check: a summary target", check, [] { plant_fifo("docs-site/src/intro.md"); }, 101,
         "SUMMARY links missing page intro.md"},
        {"check: the nextest config", check, [] { plant_fifo(".config/nextest.toml"); }, 101,
         ".config/nextest.toml (the test-group overrides): not a regular file"},
        {"check: the golden workflow", check, [] { plant_fifo(".github/workflows/golden.yml"); }, 101,
         ".github/workflows/golden.yml (the job-level HEAVY env): not a regular file"},
        {"check: Rust sources that are no files", check,
         [] {
             plant_fifo("crates/vek/tests/fifo.rs");
             plant_fifo("crates/vek-daemon/src/fifo.rs");
             plant_zero("crates/vek/src/zero.rs");
         },
         0, ok},
        {"brain-read-check: sources that are no files",
         {"brain-read-check"},
         [] {
             plant_fifo("crates/x.rs");
             plant_zero("crates/x/src/z.rs");
         },
         0,
         audit_ok},
        {"brain-read-check: a policy file",
         {"brain-read-check"},
         [] { plant_fifo("crates/vek-daemon/src/dispatch.rs"); },
         1,
         "quarn check: FAILED -- Brain read policy\ncrates/vek-daemon/src/dispatch.rs: not a regular file\n"},
        {"check: a file that holds more than its size", check, [] { plant_proc("Cargo.toml"); }, 101,
         "Cargo.toml (the [patch.crates-io] stanzas): changed while being read"},
        {"check: a Rust source that holds more than its size", check,
         [] { plant_proc("crates/vek/src/p.rs"); }, 1,
         "quarn check: FAILED -- Brain read policy\n" + kRoot +
             "/crates/vek/src/p.rs: changed while being read\n"},
        {"brain-read-check: a source that holds more than its size",
         {"brain-read-check"},
         [] { plant_proc("crates/vek-daemon/src/p.rs"); },
         1,
         "quarn check: FAILED -- Brain read policy\n" + kRoot +
             "/crates/vek-daemon/src/p.rs: changed while being read\n"},
        {"docs-bundle: a summary target", bundle, [] { plant_fifo("docs-site/src/intro.md"); }, 101,
         "SUMMARY links missing page intro.md"},
        {"docs-bundle: llms.txt", bundle, [] { plant_fifo("docs-site/llms.txt"); }, 101,
         "copy docs-site/llms.txt: not a regular file"},
        {"docs-bundle: pages that are no files", bundle,
         [] {
             plant_fifo("docs-site/src/notes.md");
             plant_zero("docs-site/src/zero.md");
         },
         0, ""},
        {"gen: the changelog",
         {"gen"},
         [] { plant_fifo("CHANGELOG.md"); },
         1,
         "quarn: read " + kRoot + "/CHANGELOG.md: not a regular file\n"},
        {"gen: a FIFO at the CLI page",
         {"gen"},
         [] { plant_fifo("docs-site/src/cli/reference.md"); },
         0,
         "quarn gen: wrote " + kRoot + "/docs-site/src/changelog.md\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTree t;
        t.bin.add("mdbook", "echo '<html>' > \"$3/index.html\"");
        c.plant();
        auto r = t.run_bounded(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        std::string want = c.code == 101 ? ":\n" + c.err_end + "\n" : c.err_end;
        EXPECT_TRUE(r.err.ends_with(want)) << r.err;
    }
}

// A page is written by replacing its name: a link there (committed, or planted) keeps pointing at
// an untouched file, and a FIFO there is replaced instead of waiting for a reader.
TEST(WorkTreeFiles, GenReplacesALinkAtAPage) {
    CheckTree t;
    const std::string page = kRoot + "/docs-site/src/cli/reference.md";
    const std::string golden = testing::read_file(page);
    const std::string elsewhere = t.tmp.write("elsewhere.md", "not a page\n");
    ASSERT_TRUE(remove_file(page));
    ASSERT_EQ(::symlink(elsewhere.c_str(), page.c_str()), 0);
    auto r = t.run_bounded({"gen"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(testing::read_file(elsewhere), "not a page\n");
    EXPECT_TRUE(is_regular_no_follow(page));
    EXPECT_EQ(testing::read_file(page), golden);
    auto leftovers = list_dir_sorted(kRoot + "/docs-site/src/cli");
    ASSERT_TRUE(leftovers);
    EXPECT_EQ(leftovers->size(), 1u);
}

// A linked folder on the way to a page that leads out of the work tree gets nothing written, and
// the run says so; a linked folder inside the tree is followed as before.
TEST(WorkTreeFiles, GenWritesOnlyInsideTheWorkTree) {
    CheckTree t;
    const std::string src = kRoot + "/docs-site/src";
    const std::string outside = t.tmp / "outside";
    ASSERT_TRUE(create_dir_all(outside));
    ASSERT_TRUE(write_whole(join(outside, "changelog.md"), "theirs\n"));
    ASSERT_EQ(::rename(src.c_str(), (kRoot + "/docs-site/real-src").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), src.c_str()), 0);
    auto r = t.run_bounded({"gen"});
    EXPECT_EQ(r.code, 101) << r.err;
    EXPECT_TRUE(
        r.err.ends_with(":\ndocs-site/src/cli/reference.md: its folder leads outside the work tree\n"))
        << r.err;
    EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
    EXPECT_EQ(testing::read_file(join(outside, "changelog.md")), "theirs\n");
    auto left = list_dir_sorted(outside);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->size(), 1u) << "nothing was created outside";

    ASSERT_TRUE(remove_file(src));
    ASSERT_EQ(::symlink("real-src", src.c_str()), 0);
    r = t.run_bounded({"gen"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("quarn gen: wrote " + src + "/changelog.md\n")) << r.err;
}

// Links that lead back up the tree are skipped, so the copy ends; a link beside them to a folder
// copied already is not copied again.
TEST(WorkTreeFiles, DocsBundleSkipsLinksBackUpTheTree) {
    CheckTree t;
    t.bin.add("mdbook", "echo '<html>' > \"$3/index.html\"");
    const std::string src = kRoot + "/docs-site/src";
    check_fixture::put(src, "deep/er/page.md", "# Deep\n");
    ASSERT_EQ(::symlink(".", (src + "/a").c_str()), 0);
    ASSERT_EQ(::symlink("../..", (src + "/deep/er/up").c_str()), 0);
    ASSERT_EQ(::symlink("deep", (src + "/side").c_str()), 0);
    auto r = t.run_bounded({"docs-bundle", "site.tar.gz"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto listing = testing::run_program("tar", {"-tzf", "site.tar.gz"}, t.tmp.path(), t.env);
    ASSERT_EQ(listing.code, 0) << listing.err;
    for (const char* member : {"./intro.md\n", "./deep/er/page.md\n"})
        EXPECT_NE(listing.out.find(member), std::string::npos) << member << " in\n" << listing.out;
    for (const char* member : {"./a/", "/up/", "./side/"})
        EXPECT_EQ(listing.out.find(member), std::string::npos) << member << " in\n" << listing.out;
}

// Each level holds two links to the level below: every real folder is copied once, not once per
// way of reaching it (2^levels copies of the bottom page).
TEST(WorkTreeFiles, DocsBundleCopiesEachRealFolderOnce) {
    CheckTree t;
    t.bin.add("mdbook", "echo '<html>' > \"$3/index.html\"");
    const std::string src = kRoot + "/docs-site/src";
    constexpr int kLevels = 24;
    check_fixture::put(src, "levels/l" + std::to_string(kLevels) + "/page.md", "# Bottom\n");
    for (int k = 0; k < kLevels; ++k) {
        const std::string level = src + "/levels/l" + std::to_string(k);
        ASSERT_TRUE(create_dir_all(level));
        const std::string below = "../l" + std::to_string(k + 1);
        ASSERT_EQ(::symlink(below.c_str(), (level + "/x").c_str()), 0);
        ASSERT_EQ(::symlink(below.c_str(), (level + "/y").c_str()), 0);
    }
    auto r = t.run_bounded({"docs-bundle", "site.tar.gz"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto listing = testing::run_program("tar", {"-tzf", "site.tar.gz"}, t.tmp.path(), t.env);
    ASSERT_EQ(listing.code, 0) << listing.err;
    size_t pages = 0;
    for (size_t at = 0; (at = listing.out.find("/page.md\n", at)) != std::string::npos; ++at) ++pages;
    EXPECT_EQ(pages, 1u) << listing.out.substr(0, 2000);
}

}  // namespace
}  // namespace quarn

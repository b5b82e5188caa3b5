// docs-bundle in-process, with a fake mdbook first on PATH and the real tar as the packer and the
// oracle of the archive's members; render_llms_full's text; the stops; the staging folder.
#include "quarn/src/docs_bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/llms_full.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::TempDir;
using testing::TestCtx;

// The header render_llms_full must emit: two '#' lines, the second naming kLocalDocsAddress, and a
// blank line.
const std::string kHeader =
    "# vek-core \xE2\x80\x94 full docs export\n# Generated: concatenation of every page of the "
    "node-local docs (" +
    std::string(kLocalDocsAddress) + ") in reading order.\n\n";

TEST(LlmsFull, Header) {
    EXPECT_EQ(llms_full_header(), kHeader);
    // Pins the fixed text at 118 bytes, so any change to its wording fails here.
    EXPECT_EQ(kHeader.size(), 118u + kLocalDocsAddress.size());
    EXPECT_TRUE(kLocalDocsAddress.starts_with("http://127.0.0.1:"));
}

// Pages are joined as "\n\n===== /path =====\n\n" plus their bytes unchanged, CRLF included. A
// page linked twice appears twice, and links that are not local .md pages, or never close, are
// skipped.
TEST(LlmsFull, Render) {
    TempDir t;
    t.write("docs-site/src/a.md", "A\r\nline\r\n");
    t.write("docs-site/src/b/c.md", "C");
    struct Case {
        const char* name;
        std::string summary;
        std::string want_after_header;
    };
    const Case cases[] = {
        {"separators and pages unchanged", "- [A](a.md)\n- [C](b/c.md)\n",
         "\n\n===== /a.md =====\n\nA\r\nline\r\n\n\n===== /b/c.md =====\n\nC"},
        {"a page linked twice is there twice", "[A](a.md)[A](a.md)",
         "\n\n===== /a.md =====\n\nA\r\nline\r\n\n\n===== /a.md =====\n\nA\r\nline\r\n"},
        {"a target whose ) is on a later line", "[C](b/c\n.md)", ""},
        {"non-pages and an unclosed link skipped", "[w](https://x) [i](img/x.png) [C](b/c.md) [z](a.md",
         "\n\n===== /b/c.md =====\n\nC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.write("docs-site/src/SUMMARY.md", c.summary);
        // This case writes a page whose name holds a newline, so its expected text is built here;
        // its want_after_header is never used.
        if (std::string_view(c.name).starts_with("a target whose")) {
            t.write("docs-site/src/b/c\n.md", "odd");
            EXPECT_EQ(render_llms_full(t.path()), kHeader + "\n\n===== /b/c\n.md =====\n\nodd");
            continue;
        }
        EXPECT_EQ(render_llms_full(t.path()), kHeader + c.want_after_header);
    }
}

// Returns the first executable tar at a fixed location, or "" so the tar tests can skip.
std::string find_tar() {
    for (const char* p : {"/usr/bin/tar", "/bin/tar"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

// Each Bundle is a fresh tree with its own staging TMPDIR and fake mdbook, so cases cannot see
// each other's files.
struct Bundle {
    TempDir t;
    std::string root = t / "work";
    std::string tmp = t / "tmp";
    FakeBin bin{t / "bin"};
    Env env;

    // The summary links two pages, a web address and an image. UPPER.MD, img/x.png and the empty
    // folder show that only linked .md pages reach the archive.
    Bundle() {
        t.write("work/docs-site/src/SUMMARY.md",
                "# Summary\n\n- [Intro](intro.md)\n- [Deep](a/b/c/deep.md)\n- [Web](https://x.invalid/w)\n"
                "![logo](img/x.png)\n");
        t.write("work/docs-site/src/intro.md", "# Intro\n");
        t.write("work/docs-site/src/a/b/c/deep.md", "# Deep\r\n");
        t.write("work/docs-site/src/UPPER.MD", "no");
        t.write("work/docs-site/src/img/x.png", "png");
        EXPECT_TRUE(create_dir_all(root + "/docs-site/src/empty"));
        t.write("work/docs-site/llms.txt", "[i](/intro.md)\n");
        t.write("work/crates/vek-runtime/manifest.schema.json", "{}\n");
        EXPECT_TRUE(create_dir_all(tmp));
        // Logs its words, its folder and the mode of the folder it builds into; exits FAKE_MDBOOK_EXIT.
        bin.add("mdbook",
                "log=\"$(dirname \"$0\")/mdbook.log\"\nprintf '%s\\n' \"$@\" >> \"$log\"\npwd >> \"$log\"\n"
                "stat -c %a \"$3\" >> \"$log\"\necho '<html>' > \"$3/index.html\"\nexit "
                "\"${FAKE_MDBOOK_EXIT:-0}\"");
        // PATH holds only the fake bin folder, and TMPDIR decides where the staging folder goes.
        env = Env::from({{"PATH", bin.path_value()}, {"TMPDIR", tmp}});
    }

    testing::HandlerRun bundle(const std::string& archive) const {
        // Runs docs_bundle in-process with the work tree as its working folder.
        return testing::run_handler([&](Ctx& c) { docs_bundle(c, archive); }, env, root);
    }
    // The staging folder is named after this process, so each run has its own and the test can
    // check that it is gone afterwards.
    std::string staging() const { return tmp + "/vek-docs-bundle-" + std::to_string(::getpid()); }
};

TEST(DocsBundle, GoldenArchive) {
    std::string tar = find_tar();
    if (tar.empty()) GTEST_SKIP() << "no tar on this machine: the archive cannot be packed or listed";
    Bundle b;
    std::string archive = b.t / "out/sub/docs.tar.gz";
    auto r = b.bundle(archive);
    ASSERT_EQ(r.code, 0) << r.message;
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(r.out, "quarn docs-bundle: wrote " + archive + " (" + std::to_string(st.st_size) + " bytes)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(b.staging()));

    Env plain = Env::from({{"PATH", "/usr/bin:/bin"}});
    auto listing = testing::run_program(tar, {"-tzf", archive}, b.t.path(), plain);
    ASSERT_EQ(listing.code, 0) << listing.err;
    std::vector<std::string> members;
    for (std::string_view l : lines(listing.out)) members.emplace_back(l);
    std::sort(members.begin(), members.end());
    // Besides the two linked pages and their folders, the archive holds SUMMARY.md, mdbook's
    // index.html, llms.txt, the generated llms-full.txt and the schema.
    EXPECT_EQ(members, (std::vector<std::string>{"./", "./SUMMARY.md", "./a/", "./a/b/", "./a/b/c/",
                                                 "./a/b/c/deep.md", "./index.html", "./intro.md",
                                                 "./llms-full.txt", "./llms.txt", "./manifest.schema.json"}));
    auto full = testing::run_program(tar, {"-xzOf", archive, "./llms-full.txt"}, b.t.path(), plain);
    EXPECT_EQ(full.out,
              kHeader + "\n\n===== /intro.md =====\n\n# Intro\n\n\n===== /a/b/c/deep.md =====\n\n# Deep\r\n");
    // mdbook was given the resolved staging path, so the expected log uses realpath of TMPDIR. The
    // trailing 700 is the mode of the folder it built into.
    auto real = realpath_of(b.tmp);
    ASSERT_TRUE(real);
    EXPECT_EQ(testing::read_file(b.bin.dir() + "/mdbook.log"),
              "build\n--dest-dir\n" + *real + "/vek-docs-bundle-" + std::to_string(::getpid()) + "\n" +
                  b.root + "/docs-site\n700\n");
}

// A symlink already sits at the staging path. The run must neither write through it nor remove
// what it points to, and mdbook must still build into a 700 folder.
TEST(DocsBundle, StagingFolderIsOurOwn) {
    if (find_tar().empty()) GTEST_SKIP() << "no tar on this machine";
    Bundle b;
    b.t.write("elsewhere/keep.txt", "mine");
    // The link points at a folder holding a file that the run must leave in place.
    ASSERT_EQ(::symlink((b.t / "elsewhere").c_str(), b.staging().c_str()), 0);
    auto r = b.bundle(b.t / "docs.tar.gz");
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(testing::read_file(b.t / "elsewhere/keep.txt"), "mine");
    EXPECT_FALSE(exists(b.t / "elsewhere/index.html"));
    EXPECT_TRUE(testing::read_file(b.bin.dir() + "/mdbook.log").ends_with("\n700\n"));
}

// Each failure stops with exit 101, writes nothing to stdout and leaves no archive.
TEST(DocsBundle, Stops) {
    struct Case {
        const char* name;
        void (*change)(Bundle&);
        std::string message;
    };
    const Case cases[] = {
        {"no schema",
         [](Bundle& b) { ASSERT_TRUE(remove_file(b.root + "/crates/vek-runtime/manifest.schema.json")); },
         "copy crates/vek-runtime/manifest.schema.json: No such file or directory (os error 2)"},
        {"no llms.txt", [](Bundle& b) { ASSERT_TRUE(remove_file(b.root + "/docs-site/llms.txt")); },
         "copy docs-site/llms.txt: No such file or directory (os error 2)"},
        {"a summary page missing",
         [](Bundle& b) { b.t.write("work/docs-site/src/SUMMARY.md", "[m](missing.md)"); },
         "SUMMARY links missing page missing.md"},
        {"no summary", [](Bundle& b) { ASSERT_TRUE(remove_file(b.root + "/docs-site/src/SUMMARY.md")); },
         "SUMMARY.md: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
        {"no mdbook", [](Bundle& b) { b.env.set("PATH", b.t / "nothing"); },
         "mdbook build: No such file or directory (os error 2)"},
        {"mdbook fails", [](Bundle& b) { b.env.set("FAKE_MDBOOK_EXIT", "1"); }, "mdbook build failed"},
        {"no source folder",
         [](Bundle& b) {
             ASSERT_TRUE(remove_dir_all(b.root + "/docs-site/src"));
             ASSERT_TRUE(create_dir_all(b.root + "/docs-site"));
         },
         "read src dir: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
    };
    // A fresh Bundle per case keeps one case's change out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle b;
        c.change(b);
        auto r = b.bundle(b.t / "docs.tar.gz");
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(b.t / "docs.tar.gz"));
    }
}

// A symlinked folder is followed, and only .md files are copied. An existing file at the
// destination is replaced, and a folder with no page gets no folder.
TEST(CopyMdTree, FollowsLinksAndCopiesOnlyPages) {
    TempDir t;
    t.write("src/x.md", "x");
    t.write("src/deep/er/y.md", "y");
    t.write("src/none/z.txt", "z");
    t.write("outside/w.md", "w");
    ASSERT_EQ(::symlink((t / "outside").c_str(), (t / "src/linked").c_str()), 0);
    t.write("dest/x.md", "old");
    // dest/x.md already exists with other bytes, so the copy must overwrite it.
    copy_md_tree(t / "src", t / "dest");
    EXPECT_EQ(testing::read_file(t / "dest/x.md"), "x");
    EXPECT_EQ(testing::read_file(t / "dest/deep/er/y.md"), "y");
    EXPECT_EQ(testing::read_file(t / "dest/linked/w.md"), "w");
    EXPECT_FALSE(exists(t / "dest/none"));
}

}  // namespace
}  // namespace quarn

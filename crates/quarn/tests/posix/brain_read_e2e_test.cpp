// `brain-read-check` through the test build, whose work tree is the fixture folder QUARN_E2E_ROOT.
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "quarn/tests/brain_read_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

const std::string kRoot = QUARN_E2E_ROOT;

void write_tree(const std::map<std::string, std::string>& files) {
    testing::reset_dir(kRoot);
    for (const auto& [rel, text] : files) {
        std::string path = join(kRoot, rel);
        EXPECT_TRUE(create_dir_all(*parent(path)));
        EXPECT_TRUE(write_whole(path, text)) << path;
    }
}

testing::RunResult brain_read_check(const std::map<std::string, std::string>& files,
                                    const std::vector<std::string>& args) {
    write_tree(files);
    TempDir tmp;
    return testing::run_program(QUARN_E2E_BIN, args, tmp.path(),
                                testing::clean_env(tmp / "bin", tmp.path(), tmp.path()));
}

TEST(BrainReadE2e, ConformingTreePassesAndFurtherWordsAreIgnored) {
    auto r = brain_read_check(testing::conforming_brain_read_tree(), {"brain-read-check", "extra", "words"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "BRAIN_READ_AUDIT_OK: 4 crate Rust files; nine feeds + attach explicit None; four reply controls; "
        "zero retired reader symbols\n");
}

// A finding fails the run with exit code 1; a file name cannot add a line of its own (a false
// verdict, a cursor move) to the report.
TEST(BrainReadE2e, AFindingFailsWithExitCode1) {
    struct Case {
        std::string file, shown;
    };
    const Case cases[] = {
        {"crates/x/src/lib.rs", "crates/x/src/lib.rs"},
        {"crates/x/src/x\nquarn check: OK\n\x1b[1A.rs", "crates/x/src/x\\nquarn check: OK\\n\\u{1b}[1A.rs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto files = testing::conforming_brain_read_tree();
        files[c.file] = "fn serve_x_feed() {\n    brain.read_event()\n}\n";
        auto r = brain_read_check(files, {"brain-read-check"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quarn check: FAILED -- Brain read policy\nBRAIN_READ_AUDIT_FAIL:\n" + c.shown +
                             ":2: retired read_event symbol\n");
    }
}

// The audit lexes each file once and keeps no file's token list: its peak memory stays near the
// largest file, even for one where every byte is a token (a token list alone would be 24 times it).
TEST(BrainReadE2e, PeakMemoryStaysNearTheLargestFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory would be measured";
#endif
    if (!exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is not installed";
    const size_t size = size_t{16} << 20;
    std::string dense;
    dense.reserve(size);
    while (dense.size() < size) dense += "1+2+3+4+5+6+7+8+9+0;\n";
    auto files = testing::conforming_brain_read_tree();
    files["crates/x/src/dense.rs"] = dense;
    write_tree(files);
    TempDir tmp;
    auto r = testing::run_program("/usr/bin/time",
                                  {"-f", "%M", "-o", tmp / "peak", QUARN_E2E_BIN, "brain-read-check"},
                                  tmp.path(), testing::clean_env(tmp / "bin", tmp.path(), tmp.path()));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(
        r.err,
        "BRAIN_READ_AUDIT_OK: 5 crate Rust files; nine feeds + attach explicit None; four reply controls; "
        "zero retired reader symbols\n");
    auto peak_kb = read_text(tmp / "peak");
    ASSERT_TRUE(peak_kb);
    EXPECT_LT(std::stoull(*peak_kb) * 1024, 4 * size) << *peak_kb << " KB";
}

}  // namespace
}  // namespace quarn

// `brain-read-check` through the test build, whose work tree is the fixture folder QUARN_E2E_ROOT.
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "brain_read_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

const std::string kRoot = QUARN_E2E_ROOT;

testing::RunResult brain_read_check(const std::map<std::string, std::string>& files,
                                    const std::vector<std::string>& args) {
    testing::reset_dir(kRoot);
    for (const auto& [rel, text] : files) {
        std::string path = join(kRoot, rel);
        EXPECT_TRUE(create_dir_all(*parent(path)));
        EXPECT_TRUE(write_whole(path, text)) << path;
    }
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

TEST(BrainReadE2e, AFindingFailsWithExitCode1) {
    auto files = testing::conforming_brain_read_tree();
    files["crates/x/src/lib.rs"] = "fn serve_x_feed() {\n    brain.read_event()\n}\n";
    auto r = brain_read_check(files, {"brain-read-check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "quarn check: FAILED -- Brain read policy\nBRAIN_READ_AUDIT_FAIL:\n"
              "crates/x/src/lib.rs:2: retired read_event symbol\n");
}

// A file name cannot add a line of its own (here a false verdict) to the report.
TEST(BrainReadE2e, AForgedFileNameStaysOnItsFindingsLine) {
    auto files = testing::conforming_brain_read_tree();
    files["crates/x/src/x\nquarn check: OK\n\x1b[1A.rs"] = "fn f() {\n    brain.read_event()\n}\n";
    auto r = brain_read_check(files, {"brain-read-check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "quarn check: FAILED -- Brain read policy\nBRAIN_READ_AUDIT_FAIL:\n"
              "crates/x/src/x\\nquarn check: OK\\n\\u{1b}[1A.rs:2: retired read_event symbol\n");
}

}  // namespace
}  // namespace quarn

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

}  // namespace
}  // namespace quarn

// The `check` sequence in-process on the shared passing fixture: steps 1 to 9 in their table order
// pass silently.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/stop.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/tests/posix/check_fixture.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::TempDir;

// Runs each check step in-process, then the whole `check` CLI on the same tree, and expects the
// CLI's stderr to equal the steps' lines plus the verdict.
TEST(CheckSequence, StepsOneToNinePassOnTheFixtureTree) {
    TempDir t;
    std::string root = t / "tree";
    check_fixture::write_passing_tree(root);
    FakeBin bin(t / "bin");
    // A cargo that does nothing and succeeds, so no step that calls it builds anything.
    bin.add("cargo", "exit 0");
    // The vek fixture goes under the folder CARGO_TARGET_DIR names below; chmod makes it runnable.
    check_fixture::put(t.path(), "target/debug/vek",
                       testing::read_file(check_fixture::kGenFixtures + "/vek.sh"));
    ::chmod((t / "target/debug/vek").c_str(), 0755);
    std::string metadata = t.write("metadata.json", check_fixture::kMetadata);
    // QUARN_E2E_CARGO points the bin-name check at a fake that prints the recorded metadata.
    Env env = Env::from({{"PATH", bin.path_value()},
                         {"CARGO_TARGET_DIR", t / "target"},
                         {"QUARN_E2E_CARGO", bin.add("metadata-cargo", "cat '" + metadata + "'")}});
    {
        // The pages are generated in a scope of their own, so gen's output stays out of the
        // context the steps write to.
        testing::TestCtx g(env, root);
        gen_docs(g, GenMode::Write);
    }
    testing::TestCtx c(env, root);
    for (size_t i = 0; i < std::size(kCheckSteps); ++i) {
        SCOPED_TRACE(kCheckSteps[i].name);
        // ASSERT stops the loop on a missing step, so no later step runs.
        ASSERT_NE(kCheckSteps[i].run, nullptr);
        try {
            kCheckSteps[i].run(c);
        } catch (const Exit& e) {
            FAIL() << "exit " << e.code << ": " << c.err.str();
        } catch (const Stop& s) {
            FAIL() << "stop: " << s.message;
        }
    }
    EXPECT_EQ(c.out.str(), "");
    std::string step_lines = c.err.str();

    // The steps write only their own lines; `check` adds its verdict.
    auto r = testing::run_cli({"check"}, env, root);
    EXPECT_EQ(r.code, 0) << r.err;
    // The verdict line follows the step lines.
    EXPECT_EQ(r.err, step_lines + "quarn check: OK\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace quarn

// The process's current folder and id reach the handlers through their context alone: one whose
// folder and pid are not the process's is what the commands act on, and a command that is told
// where to work never asks for the folder.
#include <gtest/gtest.h>

#include <functional>

#include "base/stop.hpp"
#include "quarn/src/disk_floor.hpp"
#include "quarn/src/docs_bundle.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::HandlerRun;
using testing::TempDir;
using testing::TestCtx;

using Handler = std::function<void(Ctx&, const Words&)>;

// A folder to stand in for the current one, and a git that logs its arguments and fails.
struct Elsewhere {
    TempDir t;
    FakeBin bin{t / "bin"};
    std::string here = t / "here";
    std::string probed;  // the folder disk-floor measured

    Elsewhere() {
        t.write("here/.keep", "");
        bin.add_logger("git", "exit 1");
    }

    Handler disk_floor() {
        return [this](Ctx& c, const Words& w) {
            disk_floor_with(c, w, [this](const std::string& path) -> IoResult<uint64_t> {
                probed = path;
                return uint64_t{1} << 50;
            });
        };
    }

    HandlerRun run(const Handler& handler, const Words& words, std::function<std::string()> current_dir) {
        TestCtx c(Env::from({{"PATH", bin.path_value()}}));
        c.ctx.current_dir = std::move(current_dir);
        return testing::run_handler_on(c, [&](Ctx& ctx) { handler(ctx, words); });
    }
    HandlerRun run(const Handler& handler, const Words& words) {
        return run(handler, words, [this] { return here; });
    }
};

TEST(CtxInjection, CommandsWorkInTheContextsFolder) {
    Elsewhere e;
    ASSERT_NE(e.here, current_dir_or_stop());

    auto floor = e.run(e.disk_floor(), {});
    EXPECT_EQ(floor.code, 0) << floor.err;
    EXPECT_EQ(e.probed, e.here);

    auto sweep = e.run(pool_sweep, {});
    EXPECT_EQ(sweep.code, 0) << sweep.message;
    EXPECT_TRUE(sweep.out.starts_with("build-cache pools under " + e.here + ":\n")) << sweep.out;

    auto claim = e.run(pool_claim, {"--pool", "p", "--label", "l", "--holder-pid", "0"});
    EXPECT_EQ(claim.code, 2);
    EXPECT_NE(claim.err.find("pool claim refused: cwd " + e.here + " is not inside"), std::string::npos)
        << claim.err;
    EXPECT_NE(e.bin.log("git").find("--- call\n-C\n" + e.here + "\nrev-parse\n"), std::string::npos);

    auto audit = e.run(pick_audit, {"--range", "a..b", "--lane", "c..d"});
    EXPECT_NE(audit.code, 0);
    EXPECT_NE(e.bin.log("git").find("--- call\n-C\n" + e.here + "\nrev-list\n"), std::string::npos)
        << e.bin.log("git");
}

// Asked only when no option names the folder: an unreadable current folder then stops with "cwd",
// and otherwise does not matter.
TEST(CtxInjection, TheFolderIsAskedForOnlyWhenNeeded) {
    Elsewhere e;
    auto unreadable = []() -> std::string { stop("cwd"); };
    struct Case {
        const char* name;
        Handler handler;
        Words defaulted, told;
    };
    const Case cases[] = {
        {"disk-floor", e.disk_floor(), {}, {"--path", e.here}},
        {"pool-sweep", pool_sweep, {}, {"--root", e.here}},
        {"pool-claim", pool_claim, {"--pool", "p", "--label", "l", "--holder-pid", "0"}, {}},
        {"pick-audit",
         pick_audit,
         {"--range", "a..b", "--lane", "c..d"},
         {"--range", "a..b", "--lane", "c..d", "--repo", e.here}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stopped = e.run(c.handler, c.defaulted, unreadable);
        EXPECT_EQ(stopped.code, 101);
        EXPECT_EQ(stopped.message, "cwd");
        if (c.told.empty()) continue;  // pool-claim always works from the current folder
        auto told = e.run(c.handler, c.told, unreadable);
        EXPECT_NE(told.message, "cwd");
    }
}

TEST(CtxInjection, TheStagingFolderNamesTheContextsPid) {
    TempDir t;
    TestCtx c(Env::from({{"TMPDIR", t.path()}}));
    c.ctx.pid = 4'000'000'007;
    EXPECT_EQ(docs_staging_dir(c), t / "vek-docs-bundle-4000000007");
}

}  // namespace
}  // namespace quarn

// disk-floor, bench-report and the pool commands refuse a word that looks like an option they do not have (a
// misspelt flag, the "--opt=value" form) instead of running on their defaults; a value that looks like an
// option is still the value of the option before it.
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::run_program;
using testing::TempDir;

const std::string kDiskFloorUsage =
    "usage: quarn disk-floor [--path <dir>] [--floor-gb <n>] [--label <lane>]\n";
const std::string kBenchReportUsage =
    "usage: quarn bench-report [--top <n>] [--window-hours <h>] [--ledger <dir>]\n";
const std::string kClaimUsage =
    "usage: quarn pool-claim --pool <dir> --label <lane> [--holder-pid <pid>] [--foreign-pool]\n";
const std::string kSweepUsage = "usage: quarn pool-sweep [--root <dir>] [--reap] [--include-owned]\n";
const std::string kReleaseUsage = "usage: quarn pool-release --pool <dir>\n";

TEST(UnknownOptions, AreUsageErrorsBeforeAnythingIsRead) {
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
    // A ledger that a run on the defaults would have reported on.
    t.write("ledger/h.jsonl", R"({"step":"s","key":"k","host":"h","duration_ms":1,"ts_ms":1,"ok":true})"
                              "\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string usage;
    };
    const std::vector<Case> cases = {
        {"disk-floor --opt=value", {"disk-floor", "--floor-gb=1"}, kDiskFloorUsage},
        {"disk-floor misspelt flag", {"disk-floor", "--path", t.path(), "--flor-gb", "1"}, kDiskFloorUsage},
        {"disk-floor short flag", {"disk-floor", "-p", t.path()}, kDiskFloorUsage},
        {"disk-floor after a value", {"disk-floor", "--label", "x", "--verbose"}, kDiskFloorUsage},
        {"disk-floor lone dashes", {"disk-floor", "--"}, kDiskFloorUsage},
        {"bench-report --opt=value", {"bench-report", "--ledger=" + (t / "ledger")}, kBenchReportUsage},
        {"bench-report misspelt flag",
         {"bench-report", "--ledger", t / "ledger", "--tops", "3"},
         kBenchReportUsage},
        {"bench-report lone dash", {"bench-report", "-"}, kBenchReportUsage},
        {"pool-sweep --opt=value", {"pool-sweep", "--root=" + (t / "elsewhere"), "--reap"}, kSweepUsage},
        {"pool-sweep misspelt flag", {"pool-sweep", "--root", t / "elsewhere", "--reep"}, kSweepUsage},
        {"pool-claim --opt=value", {"pool-claim", "--pool=p", "--label", "l"}, kClaimUsage},
        {"pool-claim misspelt flag", {"pool-claim", "--pool", "p", "--label", "l", "--foreign"}, kClaimUsage},
        {"pool-release --opt=value", {"pool-release", "--pool=pool"}, kReleaseUsage},
    };
    // What a sweep of the current folder on its defaults would reap, and a stamp a release would rewrite.
    t.write("orphan/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
    t.write("pool/POOL-OWNER.json", R"({"owner_tree": "/o", "lane_label": "l", "holder_pid": 1})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_program(QUARN_BIN, c.args, t.path(), env);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.usage);
    }
    EXPECT_TRUE(exists(t / "orphan/CACHEDIR.TAG"));
    EXPECT_EQ(testing::read_file(t / "pool/POOL-OWNER.json"),
              R"({"owner_tree": "/o", "lane_label": "l", "holder_pid": 1})");
    EXPECT_FALSE(exists(t / "p"));
}

// arg_value takes the word after an option whatever it looks like; so does the check.
TEST(UnknownOptions, AValueThatLooksLikeAnOptionIsTheValue) {
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out_head, out_tail;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a negative floor",
         {"disk-floor", "--path", t.path(), "--floor-gb", "-1"},
         2,
         "",
         "",
         "disk-floor: --floor-gb takes whole GiB, got -1\n"},
        {"a label that is an option's name, then that option's value",
         {"disk-floor", "--floor-gb", "0", "--label", "--path", "-x"},
         0,
         "disk preflight: drive=-x free_bytes=",
         " floor_bytes=0 label=--path\n",
         ""},
        {"a ledger folder and a top named like options",
         {"bench-report", "--ledger", "-weird", "--top", "-1"},
         0,
         "ledger: -weird\n",
         "bench ledger is empty \xE2\x80\x94 nothing has been wrapped yet.\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_program(QUARN_BIN, c.args, t.path(), env);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.starts_with(c.out_head)) << r.out;
        EXPECT_TRUE(r.out.ends_with(c.out_tail)) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace quarn

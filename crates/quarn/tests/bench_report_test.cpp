// bench-report against reports recorded from generated ledgers (fixtures/bench_report: the
// generator, the ledgers and the reports). Whatever the reader and the aggregation become
// internally, every report must stay byte for byte what it was.
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/handler.hpp"

namespace quarn {
namespace {

const std::string kFixtures = std::string(QUARN_SOURCE_DIR) + "/crates/quarn/tests/fixtures/bench_report";

TEST(BenchReport, RecordedReportsStayByteForByte) {
    struct Case {
        const char* id;
        std::vector<std::string> args;
    } cases[] = {
        {"plain", {}},
        {"top0", {"--top", "0"}},
        {"top3", {"--top", "3"}},
        {"w0", {"--window-hours", "0"}},
        {"w1", {"--window-hours", "1"}},
        {"w24", {"--window-hours", "24"}},
        {"wmax", {"--window-hours", "18446744073709551615"}},
        {"wbad", {"--window-hours", "-1", "--top", "2x"}},
        {"top5-w48", {"--top", "5", "--window-hours", "48"}},
    };
    for (const char* ledger : {"mixed", "ties", "single"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(ledger) + "." + c.id);
            std::string folder = join(kFixtures, "ledgers", ledger);
            auto want = read_text(join(kFixtures, "expected", std::string(ledger) + "." + c.id + ".out"));
            ASSERT_TRUE(want.ok());
            std::vector<std::string> args = {"bench-report", "--ledger", folder};
            args.insert(args.end(), c.args.begin(), c.args.end());
            auto run = testing::run_cli(args);
            EXPECT_EQ(run.code, 0);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, "ledger: " + folder +
                                   "\nrow fields: step, key, host, duration_ms, ts_ms, ok\n" + *want);
        }
    }
}

}  // namespace
}  // namespace quarn

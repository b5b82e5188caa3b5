// The kernel's process status line, as the Linux process probes read it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/proc_stat.hpp"

namespace quarn::platform {
namespace {

TEST(ProcProbe, StatLineParser) {
    std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 4242 19 20";
    auto got = parse_stat_line("77 (a) (b c) ) x) S 12" + tail);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (StatFields{'S', 12, 4242}));
    EXPECT_EQ(parse_stat_line("77 (no close paren S 12" + tail), std::nullopt);
    EXPECT_EQ(parse_stat_line("77 (short) S 12 1 2"), std::nullopt);
    EXPECT_EQ(parse_stat_line("77 (x) S -1" + tail), std::nullopt);
}

}  // namespace
}  // namespace quarn::platform

/*
 * A table test of saturating_add and saturating_mul on uint64_t, where each case lists the
 * expected sum and product and overflow must clamp to UINT64_MAX.
 */
#include "base/arith.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

TEST(Saturating, StopsAtTheLargestValue) {
    struct Case {
        const char* name;
        uint64_t a, b, sum, product;
    };
    const Case cases[] = {
        {"small", 3, 4, 7, 12},
        {"zero", 0, kMax, kMax, 0},
        {"exactly max", kMax - 1, 1, kMax, kMax - 1},
        {"one past", kMax, 1, kMax, kMax},
        {"product overflows", uint64_t{1} << 32, uint64_t{1} << 32, (uint64_t{1} << 33), kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(saturating_add(c.a, c.b), c.sum);
        EXPECT_EQ(saturating_mul(c.a, c.b), c.product);
    }
}

}  // namespace
}  // namespace quarn

#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quarn::platform {
namespace {

TEST(OsRandom, FillsAndDiffers) {
    std::array<uint8_t, 32> a{}, b{};
    os_random(a);
    os_random(b);
    EXPECT_NE(a, b);
    os_random(std::span<uint8_t>());
    // Beyond what one call returns at once on some kernels (short reads must be continued).
    std::vector<uint8_t> big(1 << 20);
    os_random(big);
    EXPECT_GT(std::count(big.begin(), big.end(), 0), 0);
    EXPECT_LT(std::count(big.begin(), big.end(), 0), 1 << 14);
    EXPECT_NE(std::count(big.end() - 4096, big.end(), 0), 4096);
}

}  // namespace
}  // namespace quarn::platform

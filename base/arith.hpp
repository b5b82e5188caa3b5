// Unsigned arithmetic that stops at the largest value instead of wrapping. Used where a sum or a
// product of outside numbers only has to compare or display correctly, never to be exact.
#pragma once

#include <cstdint>
#include <limits>

namespace quarn {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

}  // namespace quarn

/*
 * Answers character properties by binary search over sorted boundary tables from the included
 * file. lowercase looks first in a list of many-character results, then in runs of evenly spaced
 * code points sharing one offset, and otherwise returns the character itself.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace quarn::unicode {
namespace {

// Code points first..last, every stride-th one, lower-case to themselves plus delta.
struct LowerRun {
    char32_t first;
    char32_t last;
    uint32_t stride;
    int32_t delta;
};

// A lower case longer than one character; unused trailing slots of to hold 0, which ends the count
// in lowercase.
struct LongerLower {
    char32_t from;
    std::array<char32_t, 3> to;
};

#include "base/unicode_tables.inc"

// A table lists the code points at which its property switches on and off, in order.
template <size_t N>
bool in(const char32_t (&bounds)[N], char32_t c) {
    // upper_bound counts the bounds at or below c, and an odd count means inside: with bounds
    // {0x41, 0x5B}, c = 0x41 gives 1 (in) and 0x5B gives 2 (out).
    return (std::upper_bound(std::begin(bounds), std::end(bounds), c) - std::begin(bounds)) % 2 == 1;
}

}  // namespace

bool is_white_space(char32_t c) {
    return in(white_space_bounds, c);
}

bool is_alphanumeric(char32_t c) {
    return in(alphanumeric_bounds, c);
}

bool prints_as_itself(char32_t c) {
    return in(prints_as_itself_bounds, c);
}

bool is_cased(char32_t c) {
    return in(cased_bounds, c);
}

bool is_case_ignorable(char32_t c) {
    return in(case_ignorable_bounds, c);
}

Lower lowercase(char32_t c) {
    auto longer = std::lower_bound(std::begin(longer_lowers), std::end(longer_lowers), c,
                                   [](const LongerLower& l, char32_t v) { return l.from < v; });
    if (longer != std::end(longer_lowers) && longer->from == c) {
        size_t n = 0;
        while (n < longer->to.size() && longer->to[n] != 0) ++n;
        return {longer->to, n};
    }
    auto run = std::upper_bound(std::begin(lower_runs), std::end(lower_runs), c,
                                [](char32_t v, const LowerRun& r) { return v < r.first; });
    // Stepping back picks the last run starting at or before c; with first 0x100, stride 2, delta
    // 1, c = 0x102 maps to 0x103 while 0x103 stays itself.
    if (run != std::begin(lower_runs)) {
        --run;
        if (c <= run->last && (c - run->first) % run->stride == 0)
            return {{static_cast<char32_t>(static_cast<int32_t>(c) + run->delta)}, 1};
    }
    return {{c}, 1};
}

}  // namespace quarn::unicode

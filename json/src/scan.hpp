// Byte scanning shared by the streaming reader and the document reader.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn::json::scan {

constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Bytes a string's scan passes over without a second look: printable ASCII other than '"' and '\'.
struct PlainTable {
    bool plain[256] = {};
    constexpr PlainTable() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
};
inline constexpr PlainTable kPlain;

// Eight bytes at a time: the offset of the first byte in [p, p + 8) that is not plain, or 8 when all
// are. Only called with eight bytes left.
inline size_t first_special(const char* p) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    auto zero_byte = [&](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    // A byte below 0x20, '"', '\\' or with its high bit set (non-ASCII, taken one by one).
    uint64_t special = zero_byte(w & 0xE0E0E0E0E0E0E0E0ull) | zero_byte(w ^ (kOnes * '"')) |
                       zero_byte(w ^ (kOnes * '\\')) | (w & kHigh);
    if (!special) return 8;
    return static_cast<size_t>(std::countr_zero(special)) / 8;
}

// The first byte at or after `p` and before `end` that is not plain (`end` when there is none),
// eight bytes at a time while eight remain.
inline const char* skip_plain(const char* p, const char* end) {
    while (end - p >= 8) {
        size_t k = first_special(p);
        p += k;
        if (k < 8) return p;
    }
    while (p != end && kPlain.plain[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

}  // namespace quarn::json::scan

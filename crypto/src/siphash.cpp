/*
 * Computes SipHash-1-3 over bytes that may arrive in several pieces. The constructor mixes the two
 * key halves into four state words. write() packs bytes little-endian into 8-byte blocks and
 * compresses each full one. finish() works on a copy, compressing the leftover block with the
 * length before the final rounds.
 */
#include "crypto/src/siphash.hpp"

#include <bit>

namespace quarn {

namespace {

struct State {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // One round per block is the 1 of 1-3; finish() adds three more rounds for the 3.
    void compress(uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(std::string_view bytes) {
    State s{v0_, v1_, v2_, v3_};
    length_ += bytes.size();
    for (char c : bytes) {
        // Byte n of a block lands at bits 8n; ntail_ is below 8 here, so the shift is at most 56.
        tail_ |= uint64_t(uint8_t(c)) << (8 * ntail_);
        if (++ntail_ == 8) {
            s.compress(tail_);
            tail_ = 0;
            ntail_ = 0;
        }
    }
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

uint64_t SipHasher13::finish() const {
    State s{v0_, v1_, v2_, v3_};
    // The last block: the leftover bytes, and the low 8 bits of the total length in the top byte.
    s.compress(tail_ | (length_ & 0xFF) << 56);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
    SipHasher13 h(k0, k1);
    h.write(bytes);
    return h.finish();
}

}  // namespace quarn

// SipHash-1-3: one compression round per 8-byte block and three finalisation rounds, 64-bit
// output. The broker's socket name is this hash of the home folder's path bytes. It is not the
// common SipHash-2-4; the two give different results for every input.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarn {

// Streaming: the result is the hash of everything written, however it was cut into pieces.
class SipHasher13 {
  public:
    SipHasher13(uint64_t k0, uint64_t k1);
    void write(std::string_view bytes);
    // The hash of the bytes written so far; the hasher can go on taking bytes afterwards.
    uint64_t finish() const;

  private:
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;  // the bytes of an incomplete block, little-endian
    size_t ntail_ = 0;
    uint64_t length_ = 0;
};

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

}  // namespace quarn

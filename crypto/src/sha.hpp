// SHA-256 and SHA-512 of whole byte sequences, and SHA-256 fed piece by piece.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace quarn::crypto {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

Sha256Digest sha256(std::span<const uint8_t> data);
Sha256Digest sha256(std::string_view data);
Sha512Digest sha512(std::span<const uint8_t> data);
Sha512Digest sha512(std::string_view data);

// SHA-256 over data that arrives in pieces (a file read in fixed-size chunks), so that nothing
// has to hold the whole input. A failure of the digest engine stops the run (exit 101).
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::span<const uint8_t> piece);
    void update(std::string_view piece);
    // The digest of everything given; the stream is not used afterwards.
    Sha256Digest finish();

  private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace quarn::crypto

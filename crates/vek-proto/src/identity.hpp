// Ed25519 identity keys and the hexadecimal codec in which public keys travel as text. Signing
// only: release signatures are verified by the release layer itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quarn {

struct IdentityError {
    enum class Kind {
        BadHex,     // not hexadecimal: odd length or a byte that is not a hex digit
        BadLength,  // the decoded key has `got` bytes where `expected` (32) are required
        BadKey,     // 32 bytes that do not decode to a curve point
    };
    Kind kind;
    uint64_t expected = 0;
    uint64_t got = 0;

    static IdentityError bad_hex() { return {Kind::BadHex}; }
    static IdentityError bad_length(uint64_t got) { return {Kind::BadLength, 32, got}; }
    static IdentityError bad_key() { return {Kind::BadKey}; }

    // "invalid hex", "invalid key length: expected 32 bytes, got 31", "not a valid Ed25519 point".
    std::string display() const;
    // `BadHex`, `BadLength { expected: 32, got: 31 }`, `BadKey`.
    std::string debug() const;
    bool operator==(const IdentityError&) const = default;
};

// An Ed25519 public key whose 32 bytes are known to decode to a curve point (small-order points
// included). Built only from a key or by the checked constructors.
class IdentityPublicKey {
  public:
    static Result<IdentityPublicKey, IdentityError> from_bytes(const std::array<uint8_t, 32>& bytes);
    // BadHex, then BadLength, then BadKey, in that order of testing. Either letter case.
    static Result<IdentityPublicKey, IdentityError> from_hex(std::string_view text);

    const std::array<uint8_t, 32>& to_bytes() const { return bytes_; }
    // 64 lowercase hex digits.
    std::string to_hex() const;

    bool operator==(const IdentityPublicKey&) const = default;

  private:
    friend class IdentityKey;
    explicit IdentityPublicKey(const std::array<uint8_t, 32>& bytes) : bytes_(bytes) {}
    std::array<uint8_t, 32> bytes_;
};

// An Ed25519 signing key: the secret seed and its public key. The seed is wiped when the key goes.
class IdentityKey {
  public:
    // A seed from the operating system's random source; a failing source stops the run (exit 101).
    static IdentityKey generate();
    // Every 32-byte value is a valid seed.
    static IdentityKey from_seed(const std::array<uint8_t, 32>& seed);

    IdentityKey(const IdentityKey&) = default;
    IdentityKey& operator=(const IdentityKey&) = default;
    ~IdentityKey();

    std::array<uint8_t, 32> seed() const { return seed_; }
    IdentityPublicKey public_key() const { return public_; }
    // The 64-byte signature (R then S) of exactly these bytes.
    std::array<uint8_t, 64> sign(std::span<const uint8_t> message) const;
    std::array<uint8_t, 64> sign(std::string_view message) const;

  private:
    IdentityKey(const std::array<uint8_t, 32>& seed, const std::array<uint8_t, 32>& pub)
        : seed_(seed), public_(pub) {}
    std::array<uint8_t, 32> seed_;
    IdentityPublicKey public_;
};

// Strict: even length, digits 0-9, a-f, A-F only (no sign, no white space); else BadHex.
Result<std::vector<uint8_t>, IdentityError> hex_decode(std::string_view text);
}  // namespace quarn

// Ed25519 (RFC 8032, pure: no context, no prehash) over fixed-size values. The library behind it
// stays inside the .cpp file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarn::crypto {

using Ed25519Seed = std::array<uint8_t, 32>;
using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// The public key of a seed (SHA-512 of the seed, the clamped lower half times the base point).
// Every 32-byte value is a valid seed; a failure of the library itself stops the run (exit 101).
Ed25519PublicKey ed25519_public_from_seed(const Ed25519Seed& seed);

// The deterministic signature of exactly `message`. Cannot fail except as above.
Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::span<const uint8_t> message);
Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message);

// Plain RFC 8032 verification: S must be below the group order, k = SHA-512(R || key bytes as given
// || message) mod L, and the encoding of [S]B - [k]A must equal R byte for byte (cofactorless, R is
// never decoded, no small-order test). A key that is not a curve point verifies nothing.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig);
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& sig);

// Whether the 32 bytes decode to a curve point, decoded leniently: a y at or above the field prime
// is reduced, and x = 0 with the sign bit set is accepted (as the verifier above treats them).
// Small-order points decode.
bool ed25519_point_decodes(const Ed25519PublicKey& key);

}  // namespace quarn::crypto

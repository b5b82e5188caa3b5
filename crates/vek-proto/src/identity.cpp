/*
 * Implements the identity types: readable and debug texts for errors, public keys accepted only
 * when their bytes decode to a curve point, signing keys derived from a seed, and a strict hex
 * decoder. from_hex chains hex_decode, a 32-byte length check and from_bytes, so a failure reports
 * the first of these that fails. generate draws a random seed, builds the key through from_seed
 * and wipes its own copy, while the destructor wipes the seed the key keeps.
 */
#include "vek-proto/src/identity.hpp"

#include "base/text.hpp"
#include "crypto/src/ed25519.hpp"
#include "crypto/src/wipe.hpp"
#include "platform/random.hpp"

namespace quarn {

std::string IdentityError::display() const {
    switch (kind) {
        case Kind::BadHex:
            return "invalid hex";
        case Kind::BadLength:
            return "invalid key length: expected " + std::to_string(expected) + " bytes, got " +
                   std::to_string(got);
        case Kind::BadKey:
            return "not a valid Ed25519 point";
    }
    // Reached only for a Kind value outside the three enumerators, which then gets an empty text.
    return {};
}

std::string IdentityError::debug() const {
    switch (kind) {
        case Kind::BadHex:
            return "BadHex";
        case Kind::BadLength:
            return "BadLength { expected: " + std::to_string(expected) + ", got: " + std::to_string(got) +
                   " }";
        case Kind::BadKey:
            return "BadKey";
    }
    return {};
}

Result<IdentityPublicKey, IdentityError> IdentityPublicKey::from_bytes(const std::array<uint8_t, 32>& bytes) {
    // Decoding is the only test applied, and the constructor is private, so this is the one
    // checked way from raw bytes to a public key.
    if (!crypto::ed25519_point_decodes(bytes)) return Err(IdentityError::bad_key());
    return IdentityPublicKey(bytes);
}

Result<IdentityPublicKey, IdentityError> IdentityPublicKey::from_hex(std::string_view text) {
    auto bytes = hex_decode(text);
    if (!bytes) return Err(bytes.error());
    // Odd lengths were already rejected as BadHex by hex_decode, so only even lengths reach this
    // check; for example, 62 digits decode to 31 bytes and give BadLength with got 31.
    if (bytes->size() != 32) return Err(IdentityError::bad_length(bytes->size()));
    std::array<uint8_t, 32> a;
    std::copy(bytes->begin(), bytes->end(), a.begin());
    return from_bytes(a);
}

std::string IdentityPublicKey::to_hex() const {
    return hex_lower(bytes_);
}

IdentityKey IdentityKey::generate() {
    std::array<uint8_t, 32> seed;
    platform::os_random(seed);
    IdentityKey key = from_seed(seed);
    // from_seed has already stored its own seed in the key, so wiping this local copy leaves the
    // returned key usable.
    crypto::secure_wipe(seed);
    return key;
}

IdentityKey IdentityKey::from_seed(const std::array<uint8_t, 32>& seed) {
    return IdentityKey(seed, crypto::ed25519_public_from_seed(seed));
}

IdentityKey::~IdentityKey() {
    crypto::secure_wipe(seed_);
}

std::array<uint8_t, 64> IdentityKey::sign(std::span<const uint8_t> message) const {
    return crypto::ed25519_sign(seed_, message);
}

std::array<uint8_t, 64> IdentityKey::sign(std::string_view message) const {
    return crypto::ed25519_sign(seed_, message);
}

Result<std::vector<uint8_t>, IdentityError> hex_decode(std::string_view text) {
    // Length is tested before any digit, so "zz0" fails here and not on its letters.
    if (text.size() % 2 != 0) return Err(IdentityError::bad_hex());
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    // A true result from decode_hex means a pair failed to decode; any bytes already pushed are
    // discarded along with `out`.
    if (decode_hex(text, HexPair::Digits, [&](uint8_t b) { out.push_back(b); }))
        return Err(IdentityError::bad_hex());
    return out;
}

}  // namespace quarn

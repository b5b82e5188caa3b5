#include "vek-daemon/src/trust.hpp"

#include <cstdio>

#include "base/text.hpp"
#include "crypto/src/sha.hpp"

namespace quarn {
namespace {

std::span<const uint8_t> as_bytes(std::string_view s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string VerifyError::display() const {
    return std::visit(
        Overloaded{
            [](const Malformed& e) { return "malformed release: " + e.text; },
            [](const UnknownKey& e) { return "unknown signing key id " + e.key_id; },
            [](const RevokedKey& e) { return "revoked signing key id " + e.key_id; },
            [](const BadSignature&) { return std::string("signature did not verify"); },
            [](const ChannelMismatch& e) {
                return "channel " + e.got + " does not match pinned " + e.pinned;
            },
            [](const Expired& e) {
                return "release metadata expired (" + std::to_string(e.now_ms) + " > " +
                       std::to_string(e.expires_at_ms) + ")";
            },
            [](const Rollback& e) {
                return "rollback rejected: candidate " + std::to_string(e.candidate) +
                       " not greater than current " + std::to_string(e.current);
            },
            [](const ArtifactMismatch& e) {
                return "artifact digest mismatch: signed " + e.signed_ + ", actual " + e.actual;
            },
            [](const NoArtifactForPlatform& e) { return "no artifact for platform " + e.platform; },
        },
        value);
}

std::string VerifyError::debug() const {
    return std::visit(Overloaded{
                          [](const Malformed& e) { return "Malformed(" + debug_quote(e.text) + ")"; },
                          [](const UnknownKey& e) { return "UnknownKey(" + debug_quote(e.key_id) + ")"; },
                          [](const RevokedKey& e) { return "RevokedKey(" + debug_quote(e.key_id) + ")"; },
                          [](const BadSignature&) { return std::string("BadSignature"); },
                          [](const ChannelMismatch& e) {
                              return "ChannelMismatch { pinned: " + debug_quote(e.pinned) +
                                     ", got: " + debug_quote(e.got) + " }";
                          },
                          [](const Expired& e) {
                              return "Expired { now_ms: " + std::to_string(e.now_ms) +
                                     ", expires_at_ms: " + std::to_string(e.expires_at_ms) + " }";
                          },
                          [](const Rollback& e) {
                              return "Rollback { current: " + std::to_string(e.current) +
                                     ", candidate: " + std::to_string(e.candidate) + " }";
                          },
                          [](const ArtifactMismatch& e) {
                              return "ArtifactMismatch { signed: " + debug_quote(e.signed_) +
                                     ", actual: " + debug_quote(e.actual) + " }";
                          },
                          [](const NoArtifactForPlatform& e) {
                              return "NoArtifactForPlatform { platform: " + debug_quote(e.platform) + " }";
                          },
                      },
                      value);
}

Result<uint8_t, std::string> hex_digit_value(uint8_t byte) {
    if (byte >= '0' && byte <= '9') return static_cast<uint8_t>(byte - '0');
    if (byte >= 'a' && byte <= 'f') return static_cast<uint8_t>(byte - 'a' + 10);
    if (byte >= 'A' && byte <= 'F') return static_cast<uint8_t>(byte - 'A' + 10);
    // Written as "0x" and lowercase digits without leading zeros; printf's "%#x" would print a zero
    // byte as "0".
    char buf[32];
    std::snprintf(buf, sizeof buf, "non-hex byte 0x%x", static_cast<unsigned>(byte));
    return Err(std::string(buf));
}

Result<std::vector<uint8_t>, std::string> hex_to_bytes(std::string_view text) {
    if (text.size() % 2 != 0) return Err("hex length " + std::to_string(text.size()) + " is odd");
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        auto hi = hex_digit_value(static_cast<uint8_t>(text[i]));
        if (!hi) return Err(hi.error());
        auto lo = hex_digit_value(static_cast<uint8_t>(text[i + 1]));
        if (!lo) return Err(lo.error());
        out.push_back(static_cast<uint8_t>(*hi * 16 + *lo));
    }
    return out;
}

std::string bytes_to_hex(std::span<const uint8_t> bytes) {
    return hex_lower(bytes);
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
    return hex_lower(crypto::sha256(bytes));
}
std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(as_bytes(bytes));
}

Result<crypto::Ed25519PublicKey, VerifyError> parse_public_key_hex(std::string_view text) {
    auto bytes = hex_to_bytes(text);
    if (!bytes) return Err(VerifyError::Malformed{bytes.error()});
    if (bytes->size() != 32) {
        return Err(
            VerifyError::Malformed{"public key is " + std::to_string(bytes->size()) + " bytes, want 32"});
    }
    crypto::Ed25519PublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!crypto::ed25519_point_decodes(key)) {
        return Err(VerifyError::Malformed{"signature error: Cannot decompress Edwards point"});
    }
    return key;
}

Result<Unit, VerifyError> verify_signature_hex(std::string_view message, std::string_view signature_hex,
                                               const crypto::Ed25519PublicKey& key) {
    auto bytes = hex_to_bytes(signature_hex);
    if (!bytes) return Err(VerifyError::Malformed{bytes.error()});
    if (bytes->size() != 64) {
        return Err(
            VerifyError::Malformed{"signature is " + std::to_string(bytes->size()) + " bytes, want 64"});
    }
    crypto::Ed25519Signature sig;
    std::copy(bytes->begin(), bytes->end(), sig.begin());
    if (!crypto::ed25519_verify(key, message, sig)) return Err(VerifyError::BadSignature{});
    return Unit{};
}

}  // namespace quarn

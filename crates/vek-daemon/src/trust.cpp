/*
 * Builds a trust store from compiled-in and file-supplied Ed25519 public keys, then checks signed
 * release metadata and update sets against it. Each check decodes the stored metadata text, then
 * tests revocation, key lookup, the signature over that exact text, channel, expiry and version,
 * in that order. A verified record's SHA-256 digests are then compared with the bytes or digest of
 * an artifact or docs bundle. Hex parsing and error rendering support these steps. Callers load a
 * store, verify an envelope, and only then check the artifact against the returned metadata.
 */
#include "vek-daemon/src/trust.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>

#include "base/bytes.hpp"
#include "base/io.hpp"
#include "base/text.hpp"
#include "crypto/src/sha.hpp"
#include "vek-proto/src/emit.hpp"

namespace quarn {
namespace {

// Merges several lambdas into one callable, so std::visit can take a lambda per variant member.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction from aggregate initialisers (the linter's).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Example line: prefix "builtin:" and id "k1" give "RELEASE_KEY_BAD:builtin:k1 — skipped (not a
// valid key)". Keys from the file use an empty prefix.
void report_bad_key(std::ostream& err, std::string_view prefix, std::string_view id) {
    std::string line = "RELEASE_KEY_BAD:";
    line += prefix;
    line += id;
    line += " — skipped (not a valid key)";
    // A marker line that cannot be written changes nothing about the store.
    (void)emit_line(err, line);
}

// The checks after decoding, shared by both envelope kinds; they read only the members that
// ReleaseMetadata and UpdateSetMetadata have in common.
template <class Metadata>
Result<Metadata, VerifyError> verify_decoded(Result<Metadata, VerifyError> decoded,
                                             std::string_view metadata_json, std::string_view signature_hex,
                                             const TrustStore& store) {
    // A decode failure (Malformed) passes through unchanged, before any key or signature check
    // runs.
    if (!decoded) return decoded;
    const Metadata& m = *decoded;
    // Revocation is tested before the lookup, so a revoked id is reported as revoked whether or
    // not its key is still in the store.
    if (store.revoked.contains(m.key_id)) return Err(VerifyError::RevokedKey{m.key_id});
    auto key = store.keys.find(m.key_id);
    if (key == store.keys.end()) return Err(VerifyError::UnknownKey{m.key_id});
    // The signature covers the stored text itself; nothing is encoded again to compare.
    if (auto sig = verify_signature_hex(metadata_json, signature_hex, key->second); !sig)
        return Err(sig.error());
    // Channel, expiry and version are tested only after the signature verifies. Example: now_ms
    // 1000 with expires_at_ms 1000 passes, while 1001 is Expired.
    if (m.channel != store.channel) return Err(VerifyError::ChannelMismatch{store.channel, m.channel});
    if (store.now_ms > m.expires_at_ms) return Err(VerifyError::Expired{store.now_ms, m.expires_at_ms});
    // Equal versions are rejected too: current 5 with candidate 5 is Rollback, and 6 passes.
    if (m.version <= store.current_version)
        return Err(VerifyError::Rollback{store.current_version, m.version});
    return decoded;
}

// Hashes the whole byte range already held in memory.
Result<Unit, VerifyError> compare_digest(const std::string& signed_digest, std::string_view bytes) {
    return compare_digest_hex(signed_digest, sha256_hex(bytes));
}

}  // namespace

// Only the signed digest is lowercased, so "AB…" signed matches "ab…" actual. The error still
// carries the signed digest as given.
Result<Unit, VerifyError> compare_digest_hex(const std::string& signed_digest, std::string actual) {
    if (ascii_lowercase(signed_digest) == actual) return Unit{};
    return Err(VerifyError::ArtifactMismatch{signed_digest, std::move(actual)});
}

// One human-readable line per variant.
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

// Struct-like rendering with quoted strings, for logs and test output.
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
    if (auto d = hex_digit(static_cast<char>(byte))) return *d;
    // Written as "0x" and lowercase digits without leading zeros; printf's "%#x" would print a zero
    // byte as "0".
    char buf[32];
    // Example: the byte 'g' (0x67) gives "non-hex byte 0x67", and a zero byte gives "non-hex byte
    // 0x0".
    std::snprintf(buf, sizeof buf, "non-hex byte 0x%x", static_cast<unsigned>(byte));
    return Err(std::string(buf));
}

Result<std::vector<uint8_t>, std::string> hex_to_bytes(std::string_view text) {
    // Odd length is rejected before any digit is read: "abc" gives "hex length 3 is odd".
    if (text.size() % 2 != 0) return Err("hex length " + std::to_string(text.size()) + " is odd");
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    auto fault = decode_hex(text, HexPair::Digits, [&](uint8_t b) { out.push_back(b); });
    // fault->at is the index of the offending character, and hex_digit_value builds the message
    // that names its byte.
    if (fault) return Err(hex_digit_value(static_cast<uint8_t>(text[fault->at])).error());
    return out;
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
    return hex_lower(crypto::sha256(bytes));
}
std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(byte_view(bytes));
}

// Reads in kDigestChunkBytes chunks, and each chunk is hashed and then handed to `piece` when one
// is given, so a copier sees exactly the hashed bytes. On a read error the callback may already
// have seen earlier chunks.
IoResult<std::string> sha256_hex_of_file(const std::string& path,
                                         const std::function<void(std::string_view)>& piece) {
    crypto::Sha256Stream hash;
    auto read = read_data_chunks(path, kDigestChunkBytes, [&](std::string_view bytes) {
        hash.update(bytes);
        if (piece) piece(bytes);
    });
    if (!read) return Err{read.error()};
    return hex_lower(hash.finish());
}

namespace {

// Exactly N bytes from hex, or Malformed naming what they were meant to be.
template <size_t N>
Result<std::array<uint8_t, N>, VerifyError> fixed_bytes_from_hex(std::string_view text,
                                                                 std::string_view what) {
    // Example: 62 hex digits decode to 31 bytes, so the public-key case fails with "public key is
    // 31 bytes, want 32".
    auto bytes = hex_to_bytes(text);
    if (!bytes) return Err(VerifyError::Malformed{bytes.error()});
    if (bytes->size() != N) {
        return Err(VerifyError::Malformed{std::string(what) + " is " + std::to_string(bytes->size()) +
                                          " bytes, want " + std::to_string(N)});
    }
    std::array<uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

}  // namespace

Result<crypto::Ed25519PublicKey, VerifyError> parse_public_key_hex(std::string_view text) {
    auto key = fixed_bytes_from_hex<32>(text, "public key");
    if (!key) return Err(key.error());
    // A key that does not decode as a curve point is refused at load, so no such key reaches
    // signature verification.
    if (!crypto::ed25519_point_decodes(*key)) {
        return Err(VerifyError::Malformed{"signature error: Cannot decompress Edwards point"});
    }
    return *key;
}

Result<Unit, VerifyError> verify_signature_hex(std::string_view message, std::string_view signature_hex,
                                               const crypto::Ed25519PublicKey& key) {
    auto sig = fixed_bytes_from_hex<64>(signature_hex, "signature");
    if (!sig) return Err(sig.error());
    // Every verification failure becomes BadSignature, with no further detail.
    if (!crypto::ed25519_verify(key, message, *sig)) return Err(VerifyError::BadSignature{});
    return Unit{};
}

Result<ReleaseMetadata, VerifyError> parse_release_metadata(std::string_view text) {
    auto m = decode_release_metadata(text);
    if (!m) return Err(VerifyError::Malformed{m.error()});
    return std::move(*m);
}

Result<UpdateSetMetadata, VerifyError> parse_update_set_metadata(std::string_view text) {
    auto m = decode_update_set_metadata(text);
    if (!m) return Err(VerifyError::Malformed{m.error()});
    return std::move(*m);
}

// Built-in keys go in first and file keys after, via insert_or_assign, so a valid file key
// replaces a built-in key of the same id. An invalid file key is skipped and leaves any built-in
// key of that id in place. Revoked ids cover both sources, because revocation is tested at verify
// time.
TrustStore build_trust_store(std::span<const ReleaseKeyEntry> key_table, const ReleaseKeysFile& keys_file,
                             uint64_t current_version, uint64_t now_ms, std::ostream& err) {
    TrustStore store;
    for (const auto& entry : key_table) {
        auto key = parse_public_key_hex(entry.hex);
        if (key) {
            store.keys.insert_or_assign(std::string(entry.id), *key);
        } else {
            report_bad_key(err, "builtin:", entry.id);
        }
    }
    // std::map iterates in ascending byte order of the id.
    for (const auto& [id, hex] : keys_file.keys) {
        auto key = parse_public_key_hex(hex);
        if (key) {
            store.keys.insert_or_assign(id, *key);
        } else {
            report_bad_key(err, "", id);
        }
    }
    store.revoked = keys_file.revoked;
    store.channel = keys_file.channel.value_or("stable");
    store.current_version = current_version;
    store.now_ms = now_ms;
    return store;
}

TrustStore load_trust_store(std::span<const ReleaseKeyEntry> key_table, const std::string& keys_file_path,
                            uint64_t current_version, uint64_t now_ms, std::ostream& err) {
    ReleaseKeysFile keys_file;
    // Only a regular file is read: a FIFO or device put in the file's place must not hang the run.
    if (auto text = read_regular_file(keys_file_path); text && is_utf8(*text)) {
        if (auto decoded = decode_release_keys_file(*text)) keys_file = std::move(*decoded);
    }
    return build_trust_store(key_table, keys_file, current_version, now_ms, err);
}

TrustStore load_trust_store(const std::string& keys_file_path, uint64_t current_version, uint64_t now_ms,
                            std::ostream& err) {
    // Same as the overload above, with the compiled-in key table.
    return load_trust_store(BUILTIN_RELEASE_KEYS, keys_file_path, current_version, now_ms, err);
}

Result<ReleaseMetadata, VerifyError> verify_signed_release(const SignedRelease& signed_release,
                                                           const TrustStore& store) {
    // Verifies metadata_json exactly as stored; the parsed record is used only for its fields.
    return verify_decoded(parse_release_metadata(signed_release.metadata_json), signed_release.metadata_json,
                          signed_release.signature_hex, store);
}

Result<UpdateSetMetadata, VerifyError> verify_signed_update_set(const SignedUpdateSet& signed_set,
                                                                const TrustStore& store) {
    return verify_decoded(parse_update_set_metadata(signed_set.metadata_json), signed_set.metadata_json,
                          signed_set.signature_hex, store);
}

Result<Unit, VerifyError> verify_release_artifact(const ReleaseMetadata& metadata,
                                                  std::string_view artifact) {
    return compare_digest(metadata.artifact_sha256, artifact);
}

Result<Unit, VerifyError> verify_release_artifact_digest(const ReleaseMetadata& metadata,
                                                         std::string actual_sha256) {
    return compare_digest_hex(metadata.artifact_sha256, std::move(actual_sha256));
}

Result<UpdateArtifactMetadata, VerifyError> artifact_for_platform(const UpdateSetMetadata& metadata,
                                                                  std::string_view platform) {
    // Exact string lookup; the platform is not normalised, so it must match the signed key byte
    // for byte.
    auto it = metadata.artifacts.find(std::string(platform));
    if (it == metadata.artifacts.end()) return Err(VerifyError::NoArtifactForPlatform{std::string(platform)});
    return it->second;
}

Result<Unit, VerifyError> verify_platform_artifact(const UpdateSetMetadata& metadata,
                                                   std::string_view platform, std::string_view artifact) {
    // Hashes the whole artifact in memory. For a file, sha256_hex_of_file followed by the _digest
    // variant streams it instead.
    return verify_platform_artifact_digest(metadata, platform, sha256_hex(artifact));
}

Result<Unit, VerifyError> verify_platform_artifact_digest(const UpdateSetMetadata& metadata,
                                                          std::string_view platform,
                                                          std::string actual_sha256) {
    auto entry = artifact_for_platform(metadata, platform);
    if (!entry) return Err(entry.error());
    return compare_digest_hex(entry->artifact_sha256, std::move(actual_sha256));
}

Result<Unit, VerifyError> verify_docs_bundle(const UpdateSetMetadata& metadata, std::string_view bundle) {
    return verify_docs_bundle_digest(metadata, sha256_hex(bundle));
}

Result<Unit, VerifyError> verify_docs_bundle_digest(const UpdateSetMetadata& metadata,
                                                    std::string actual_sha256) {
    // A set without docs fails as Malformed, not as ArtifactMismatch.
    if (!metadata.docs) return Err(VerifyError::Malformed{"set carries no docs entry"});
    return compare_digest_hex(metadata.docs->sha256, std::move(actual_sha256));
}

}  // namespace quarn

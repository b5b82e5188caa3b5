// Release verification: the trust policy in memory, the compiled-in release keys, and the checks a
// signed release or update set must pass before a node may take it. Every rejection is one
// `VerifyError`; nothing here prints except the trust-store builder's RELEASE_KEY_BAD lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/io.hpp"
#include "base/result.hpp"
#include "crypto/src/ed25519.hpp"
#include "vek-daemon/src/release.hpp"

namespace quarn {

// One rejection of release verification. The nine kinds, in their fixed order, are the variant's
// alternatives; `display` is the text the commands print, `debug` the form their stop messages use.
class VerifyError {
  public:
    struct Malformed {
        std::string text;
        bool operator==(const Malformed&) const = default;
    };
    struct UnknownKey {
        std::string key_id;
        bool operator==(const UnknownKey&) const = default;
    };
    struct RevokedKey {
        std::string key_id;
        bool operator==(const RevokedKey&) const = default;
    };
    struct BadSignature {
        bool operator==(const BadSignature&) const = default;
    };
    struct ChannelMismatch {
        std::string pinned;
        std::string got;
        bool operator==(const ChannelMismatch&) const = default;
    };
    struct Expired {
        uint64_t now_ms;
        uint64_t expires_at_ms;
        bool operator==(const Expired&) const = default;
    };
    struct Rollback {
        uint64_t current;
        uint64_t candidate;
        bool operator==(const Rollback&) const = default;
    };
    struct ArtifactMismatch {
        std::string signed_;  // the digest as the metadata writes it (`signed` is a keyword)
        std::string actual;
        bool operator==(const ArtifactMismatch&) const = default;
    };
    struct NoArtifactForPlatform {
        std::string platform;
        bool operator==(const NoArtifactForPlatform&) const = default;
    };
    using Variant = std::variant<Malformed, UnknownKey, RevokedKey, BadSignature, ChannelMismatch, Expired,
                                 Rollback, ArtifactMismatch, NoArtifactForPlatform>;

    // Any one alternative; taken by value so that it cannot shadow the copy and move constructors.
    template <class T>
    requires std::is_constructible_v<Variant, T> VerifyError(T v) : value(std::move(v)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }

    // "malformed release: …", "signature did not verify", "channel debug does not match pinned stable", …
    std::string display() const;
    // `Malformed("…")`, `BadSignature`, `ChannelMismatch { pinned: "stable", got: "debug" }`, …
    std::string debug() const;

    bool operator==(const VerifyError&) const = default;

    Variant value;
};

// The verification policy, built once per run and not changed afterwards.
struct TrustStore {
    std::string channel;                                   // metadata must name exactly this channel
    std::map<std::string, crypto::Ed25519PublicKey> keys;  // trusted signing keys by id
    std::set<std::string> revoked;                         // ids refused even when their key is in `keys`
    uint64_t current_version = 0;                          // a candidate must be greater
    uint64_t now_ms = 0;  // the time of judgement; the store never reads a clock
};

// One entry of a release key table: a key id and its public key as hex text (not yet checked).
struct ReleaseKeyEntry {
    std::string_view id;
    std::string_view hex;
};

// The compiled-in release keys, in table order: "rel-primary-2026", "rel-recovery-2026" and any
// line an operator added. The table is a plain source file of any length (kBuiltinReleaseKeysSource).
extern const std::span<const ReleaseKeyEntry> BUILTIN_RELEASE_KEYS;

// The repository-relative path of the source file that holds BUILTIN_RELEASE_KEYS, which
// release-keygen tells the operator to edit.
inline constexpr std::string_view kBuiltinReleaseKeysSource = "crates/vek-daemon/src/release_keys.cpp";

// The release repository ("owner/name") that every `gh release` command names; a build setting.
extern const std::string_view RELEASE_REPO;

// The running build's target triple, fixed when it was built ("x86_64-unknown-linux-gnu" on Linux
// x86-64, "x86_64-pc-windows-msvc" in a Windows build).
std::string_view current_platform();

// This layer's own hex codec (its error texts differ from the identity layer's).
// Either case in; "hex length {n} is odd" before any digit test, then the first bad digit's text.
Result<std::vector<uint8_t>, std::string> hex_to_bytes(std::string_view text);
// 0..15, or "non-hex byte 0x7a" (lowercase hex, no leading zeros).
Result<uint8_t, std::string> hex_digit_value(uint8_t byte);

// SHA-256 as 64 lowercase hex digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// The read size of sha256_hex_of_file: large enough that the digest, not the system calls, sets
// the pace.
inline constexpr size_t kDigestChunkBytes = size_t{1} << 20;
// SHA-256 of a data file (read_data_chunks: non-blocking open, regular files only) as 64 lowercase
// hex digits, read as a stream so that an artifact of any size is never held whole. Each piece
// hashed is also handed to `piece` when given, so that a copy made on the way holds the bytes the
// digest is of.
IoResult<std::string> sha256_hex_of_file(const std::string& path,
                                         const std::function<void(std::string_view)>& piece = {});

// A public key from 64 hex digits: Malformed with the hex error, "public key is {n} bytes, want 32",
// or "signature error: Cannot decompress Edwards point" for bytes that are no curve point.
Result<crypto::Ed25519PublicKey, VerifyError> parse_public_key_hex(std::string_view text);

// Plain RFC 8032 verification of a hex signature over `message`: Malformed when the text is no hex
// or not 64 bytes ("signature is {n} bytes, want 64"), BadSignature for any verification failure.
Result<Unit, VerifyError> verify_signature_hex(std::string_view message, std::string_view signature_hex,
                                               const crypto::Ed25519PublicKey& key);

// The metadata inside an envelope, or Malformed with the decoding error text and its position.
Result<ReleaseMetadata, VerifyError> parse_release_metadata(std::string_view text);
Result<UpdateSetMetadata, VerifyError> parse_update_set_metadata(std::string_view text);

// The store of a key table (compiled-in keys, in table order) and a keys file (its keys in ascending
// id order; a valid one replaces a table key of the same id). A key that does not decode is left
// out and reported as one line on `err`: "RELEASE_KEY_BAD:builtin:{id} — skipped (not a valid key)"
// for a table key, "RELEASE_KEY_BAD:{id} — skipped (not a valid key)" for a file key. Revoked ids are
// copied (and stay in `keys`); the channel is the file's, else "stable".
TrustStore build_trust_store(std::span<const ReleaseKeyEntry> key_table, const ReleaseKeysFile& keys_file,
                             uint64_t current_version, uint64_t now_ms, std::ostream& err);

// The store of BUILTIN_RELEASE_KEYS (or the given table) and the keys file at `keys_file_path`.
// Never fails: a file that is absent, not a regular file, not UTF-8 or not a keys file counts as
// empty, silently. Only undecodable keys are reported, as build_trust_store does.
TrustStore load_trust_store(const std::string& keys_file_path, uint64_t current_version, uint64_t now_ms,
                            std::ostream& err);
TrustStore load_trust_store(std::span<const ReleaseKeyEntry> key_table, const std::string& keys_file_path,
                            uint64_t current_version, uint64_t now_ms, std::ostream& err);

// The checks in their fixed order, the first failure being the result: the metadata decodes, its key
// is not revoked, the key is known, the signature over the stored metadata text verifies, the
// channel is the pinned one, it has not expired (now > expiry fails), and its version exceeds the
// current one.
Result<ReleaseMetadata, VerifyError> verify_signed_release(const SignedRelease& signed_release,
                                                           const TrustStore& store);
Result<UpdateSetMetadata, VerifyError> verify_signed_update_set(const SignedUpdateSet& signed_set,
                                                                const TrustStore& store);

// Digest checks on metadata that has already been verified. The signed digest is compared without
// regard to ASCII case; a mismatch shows it as signed, beside the computed lowercase digest.
Result<Unit, VerifyError> verify_release_artifact(const ReleaseMetadata& metadata, std::string_view artifact);
// The same check against a digest already computed (sha256_hex_of_file), in lowercase hex.
Result<Unit, VerifyError> verify_release_artifact_digest(const ReleaseMetadata& metadata,
                                                         std::string actual_sha256);
// The signed digest (any ASCII case) against the computed lowercase one: ArtifactMismatch with both.
Result<Unit, VerifyError> compare_digest_hex(const std::string& signed_digest, std::string actual);
// The entry whose platform equals `platform` byte for byte, else NoArtifactForPlatform.
Result<UpdateArtifactMetadata, VerifyError> artifact_for_platform(const UpdateSetMetadata& metadata,
                                                                  std::string_view platform);
Result<Unit, VerifyError> verify_platform_artifact(const UpdateSetMetadata& metadata,
                                                   std::string_view platform, std::string_view artifact);
// The same check against a digest already computed (sha256_hex_of_file), in lowercase hex.
Result<Unit, VerifyError> verify_platform_artifact_digest(const UpdateSetMetadata& metadata,
                                                          std::string_view platform,
                                                          std::string actual_sha256);
// Malformed("set carries no docs entry") when the set names no bundle.
Result<Unit, VerifyError> verify_docs_bundle(const UpdateSetMetadata& metadata, std::string_view bundle);
Result<Unit, VerifyError> verify_docs_bundle_digest(const UpdateSetMetadata& metadata,
                                                    std::string actual_sha256);

}  // namespace quarn

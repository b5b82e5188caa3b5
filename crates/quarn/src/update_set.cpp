/*
 * Turns a lifetime in days into an absolute expiry, signs update-set metadata, and verifies the
 * signed set against the signer's own key before it is used. sign_update_set produces the stored
 * JSON and its signature, and verify_own_update_set then checks that set through a trust store
 * holding only that key, followed by each given artifact digest. joined_platforms lists the
 * platforms of the verified metadata for display. Any failure stops the run instead of returning
 * an error.
 */
#include "quarn/src/update_set.hpp"

#include "base/stop.hpp"
#include "base/text.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {

namespace {

constexpr uint64_t kMsPerDay = 24ull * 60 * 60 * 1000;

}  // namespace

// Both steps are overflow-checked; for example, now_ms 0 with days 1 gives 86,400,000, while a
// days value above roughly 2.13e11 overflows at the multiplication.
uint64_t checked_expiry_ms(uint64_t now_ms, uint64_t days) {
    uint64_t lifetime = 0, expires = 0;
    if (__builtin_mul_overflow(days, kMsPerDay, &lifetime) ||
        __builtin_add_overflow(now_ms, lifetime, &expires))
        stop("--expires-days <n>: expiry overflows u64 milliseconds");
    return expires;
}

SignedUpdateSet sign_update_set(const IdentityKey& key, const UpdateSetMetadata& metadata) {
    SignedUpdateSet set;
    set.metadata_json = encode_update_set_metadata(metadata);
    if (!is_utf8(set.metadata_json)) stop("serialize update set");
    // Signed exactly as stored: the text is never encoded a second time.
    set.signature_hex = hex_lower(key.sign(set.metadata_json));
    return set;
}

UpdateSetMetadata verify_own_update_set(const IdentityKey& key, std::string_view key_id,
                                        std::string_view channel, uint64_t now_ms, const SignedUpdateSet& set,
                                        const std::map<std::string, std::string>& digests,
                                        const SelfCheckTexts& texts) {
    // Through the hex form, as a node reads the key from its keys file.
    auto public_key = parse_public_key_hex(key.public_key().to_hex());
    if (!public_key) stop(std::string(texts.key_parses));
    TrustStore store;
    store.channel = std::string(channel);
    store.keys.emplace(std::string(key_id), *public_key);
    store.current_version = 0;
    store.now_ms = now_ms;
    auto verified = verify_signed_update_set(set, store);
    if (!verified) stop_with("freshly signed update set verifies", verified.error().debug());
    // The map iterates platforms in key order, so the first platform in sorted order whose digest
    // fails is the one named in the stop.
    for (const auto& [platform, digest] : digests) {
        if (auto ok = verify_platform_artifact_digest(*verified, platform, digest); !ok)
            stop_with(platform + ": " + std::string(texts.artifact_failed), ok.error().display());
    }
    return std::move(verified).value();
}

std::string joined_platforms(const UpdateSetMetadata& metadata) {
    std::string out;
    for (const auto& [platform, artifact] : metadata.artifacts) {
        // A comma goes only between platforms, so {linux, windows} gives "linux,windows" and
        // metadata with no artifacts gives an empty string.
        if (!out.empty()) out += ',';
        out += platform;
    }
    return out;
}

}  // namespace quarn

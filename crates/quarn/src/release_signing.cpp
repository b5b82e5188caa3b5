/*
 * Writes a signed release file beside each artifact, and builds the option rules that the signing
 * commands share. sign_artifacts computes one expiry, then for each artifact hashes it, fills
 * stable-channel metadata, signs the encoded metadata text and replaces `<name>.release.json`
 * beside it. signing_option_rules binds its options to a caller-owned SigningOptions, which must
 * outlive the parse.
 */
#include "quarn/src/release_signing.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/update_set.hpp"
#include "vek-daemon/src/release.hpp"
#include "vek-daemon/src/trust.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn {

namespace {

// `<folder>/<file name>.release.json` beside the artifact.
std::string signed_release_path(const std::string& artifact) {
    // With no file name the output is plain ".release.json", joined under the artifact path itself
    // rather than under its parent.
    auto name = file_name(artifact);
    std::string out_name = lossy_utf8(name.value_or(std::string())) + ".release.json";
    if (!name) return join(artifact, out_name);
    return join(parent(artifact).value_or(std::string()), out_name);
}

}  // namespace

std::vector<std::string> sign_artifacts(Ctx& ctx, const IdentityKey& key, std::string_view key_id,
                                        uint64_t version, uint64_t days, std::string_view product_version,
                                        const std::vector<std::string>& artifacts) {
    // Computed once before the loop, so every artifact signed in one run carries the same expiry,
    // and a bad expiry stops the run before any artifact is read.
    const uint64_t expires = checked_expiry_ms(static_cast<uint64_t>(now_ms(ctx)), days);

    std::vector<std::string> written;
    for (const std::string& artifact : artifacts) {
        // Hashed as a stream: an artifact is never held whole, and a FIFO or device is refused.
        auto digest = sha256_hex_of_file(artifact);
        if (!digest) stop_with("read artifact", digest.error().display());
        ReleaseMetadata m;
        m.version = version;
        m.channel = "stable";
        m.expires_at_ms = expires;
        m.key_id = std::string(key_id);
        m.artifact_sha256 = std::move(*digest);
        m.brain_ipc_version = 1;
        m.broker_resource_abi = 1;
        m.product_version = std::string(product_version);
        // Signed exactly as stored: the metadata text is never encoded a second time.
        SignedRelease signed_release;
        signed_release.metadata_json = encode_release_metadata(m);
        signed_release.signature_hex = hex_lower(key.sign(signed_release.metadata_json));
        std::string out = signed_release_path(artifact);
        // Replaced, never written through: a link planted at the name must not carry the file
        // somewhere else.
        if (auto w = write_atomic_text(out, encode_signed_release(signed_release)); !w)
            stop_with("write", w.error().display());
        // The digest is hex from sha256_hex_of_file and is printed unescaped; the paths come from
        // the caller and are escaped.
        write_line(ctx.out, "signed " + escape_controls(artifact) + " (sha256 " + m.artifact_sha256 +
                                ") -> " + escape_controls(out));
        // Paths are returned in artifact order; release_publish uploads exactly these.
        written.push_back(std::move(out));
    }
    return written;
}

std::vector<OptionRule> signing_option_rules(SigningOptions& o) {
    return {
        OptionRule::value("--key-id", [&o](const OptionValue& v) { o.key_id = v; }),
        OptionRule::value("--version",
                          [&o](const OptionValue& v) { o.version = v ? parse_u64(*v) : std::nullopt; }),
        OptionRule::value("--expires-days",
                          [&o](const OptionValue& v) {
                              std::optional<uint64_t> d = v ? parse_u64(*v) : std::nullopt;
                              // Unlike --version, a bad --expires-days stops at once.
                              if (!d) stop("--expires-days <n>");
                              o.days = *d;
                          }),
    };
}

}  // namespace quarn

#include "quarn/src/release_cmds.hpp"

#include <optional>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/signing.hpp"
#include "quarn/src/update_set.hpp"
#include "vek-daemon/src/release.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn {

namespace {

// `<folder>/<file name>.release.json` beside the artifact.
std::string signed_release_path(const std::string& artifact) {
    auto name = file_name(artifact);
    std::string out_name = lossy_utf8(name.value_or(std::string())) + ".release.json";
    if (!name) return join(artifact, out_name);
    return join(parent(artifact).value_or(std::string()), out_name);
}

// The keys file is honoured only when nobody but us can have put it there (read_owned_file: a
// regular file, not a link, owned by the effective user and writable by nobody else, checked on
// the open descriptor). The temporary folder is often shared by every local user, and a planted
// file could pin a key under a trusted id and make a forged release pass. Anything else counts as
// no file.
ReleaseKeysFile owned_keys_file(const std::string& path) {
    auto text = read_owned_file(path);
    if (!text || !is_utf8(*text)) return {};
    auto file = decode_release_keys_file(*text);
    if (!file) return {};
    return std::move(file).value();
}

}  // namespace

std::vector<std::string> sign_artifacts(Ctx& ctx, const IdentityKey& key, std::string_view key_id,
                                        uint64_t version, uint64_t days, std::string_view product_version,
                                        const std::vector<std::string>& artifacts) {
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
        write_line(ctx.out, "signed " + escape_controls(artifact) + " (sha256 " + m.artifact_sha256 +
                                ") -> " + escape_controls(out));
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
                              if (!d) stop("--expires-days <n>");
                              o.days = *d;
                          }),
    };
}

void release_sign(Ctx& ctx, const Words& words) {
    SigningOptions o;
    std::vector<std::string> artifacts;
    (void)read_option_table(words, signing_option_rules(o),
                            [&](const std::string& w) { artifacts.push_back(w); });
    const auto& [key_id, version, days] = o;
    if (!key_id) stop("--key-id <id> (must match a BUILTIN_RELEASE_KEYS id)");
    if (!version) stop("--version <u64> (the monotonic release counter)");
    if (artifacts.empty()) stop("at least one artifact to sign");
    // Every argument error comes before the seed command runs or anything is printed.
    (void)checked_expiry_ms(static_cast<uint64_t>(now_ms(ctx)), days);

    IdentityKey key = release_signing_key(ctx);
    write_line(ctx.out,
               "signing as: " + key.public_key().to_hex() + " (key_id " + escape_controls(*key_id) + ")");
    sign_artifacts(ctx, key, *key_id, *version, days, "", artifacts);
}

std::string release_verify_keys_path(const Env& env) {
    return join(temp_dir(env), "vek-release-verify-no-such-keys.json");
}

void release_verify_with_keys(Ctx& ctx, const Words& words, std::span<const ReleaseKeyEntry> keys) {
    uint64_t current_version = 0;
    std::optional<std::string> signed_path, artifact_path;
    const OptionRule table[] = {OptionRule::value("--current-version", [&](const OptionValue& v) {
        std::optional<uint64_t> parsed = v ? parse_u64(*v) : std::nullopt;
        if (!parsed) stop("--current-version <u64>");
        current_version = *parsed;
    })};
    (void)read_option_table(words, table, [&](const std::string& w) {
        if (!signed_path)
            signed_path = w;
        else
            artifact_path = w;
    });
    if (!signed_path) stop("usage: release-verify <signed.json> [artifact]");

    auto text = read_regular_text(*signed_path);
    if (!text) stop_with("read signed metadata", text.error().display());
    auto release = decode_signed_release(*text);
    if (!release) stop_with("parse SignedRelease JSON", release.error());

    const uint64_t now = static_cast<uint64_t>(now_ms(ctx));
    TrustStore store = build_trust_store(keys, owned_keys_file(release_verify_keys_path(ctx.env)),
                                         current_version, now, ctx.err);
    auto verified = verify_signed_release(*release, store);
    // Key ids, channels and paths come from outside: each line is escaped and written whole.
    if (!verified) {
        write_line(ctx.err, "metadata REJECTED: " + escape_controls(verified.error().display()));
        exit_with(ExitCode::Failure);
    }
    const ReleaseMetadata& m = *verified;
    write_line(ctx.out, "metadata VERIFIED: version=" + std::to_string(m.version) + " channel=" +
                            escape_controls(m.channel) + " key_id=" + escape_controls(m.key_id) +
                            " sha256=" + escape_controls(m.artifact_sha256));

    if (!artifact_path) return;
    auto digest = sha256_hex_of_file(*artifact_path);
    if (!digest) stop_with("read artifact", digest.error().display());
    if (auto ok = verify_release_artifact_digest(m, std::move(*digest)); !ok) {
        write_line(ctx.err, "artifact REJECTED: " + escape_controls(ok.error().display()));
        exit_with(ExitCode::Failure);
    }
    write_line(ctx.out, "artifact VERIFIED: " + escape_controls(*artifact_path));
}

void release_verify(Ctx& ctx, const Words& words) {
    release_verify_with_keys(ctx, words, BUILTIN_RELEASE_KEYS);
}

}  // namespace quarn

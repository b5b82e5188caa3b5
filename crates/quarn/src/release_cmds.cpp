#include "quarn/src/release_cmds.hpp"

#include <optional>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/release_signing.hpp"
#include "quarn/src/signing.hpp"
#include "quarn/src/update_set.hpp"
#include "vek-daemon/src/release.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn {

namespace {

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

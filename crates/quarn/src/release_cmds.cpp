#include "quarn/src/release_cmds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/signing.hpp"
#include "quarn/src/update_set.hpp"
#include "vek-daemon/src/release.hpp"

namespace quarn {

namespace {

// A path handed to the system must not be cut short at a NUL byte.
IoResult<std::string> read_artifact_bytes(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Err{IoErr::os(EINVAL)};
    return read_bytes(path);
}

// `<folder>/<file name>.release.json` beside the artifact.
std::string signed_release_path(const std::string& artifact) {
    auto name = file_name(artifact);
    std::string out_name = lossy_utf8(name.value_or(std::string())) + ".release.json";
    if (!name) return join(artifact, out_name);
    return join(parent(artifact).value_or(std::string()), out_name);
}

// The keys file is honoured only when nobody but us can have put it there: a regular file (not a
// link) owned by the effective user and writable by nobody else. The temporary folder is often
// shared by every local user, and a planted file could pin a key under a trusted id and make a
// forged release pass. The checks are made on the open descriptor, so the file cannot be swapped
// between check and read. Anything else counts as no file.
ReleaseKeysFile owned_keys_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    if (!is_utf8(text)) return {};
    auto file = decode_release_keys_file(text);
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
        auto bytes = read_artifact_bytes(artifact);
        if (!bytes) stop_with("read artifact", bytes.error().display());
        ReleaseMetadata m;
        m.version = version;
        m.channel = "stable";
        m.expires_at_ms = expires;
        m.key_id = std::string(key_id);
        m.artifact_sha256 = sha256_hex(*bytes);
        m.brain_ipc_version = 1;
        m.broker_resource_abi = 1;
        m.product_version = std::string(product_version);
        // Signed exactly as stored: the metadata text is never encoded a second time.
        SignedRelease signed_release;
        signed_release.metadata_json = encode_release_metadata(m);
        signed_release.signature_hex = hex_encode(key.sign(signed_release.metadata_json));
        std::string out = signed_release_path(artifact);
        if (auto w = write_whole(out, encode_signed_release(signed_release)); !w)
            stop_with("write", w.error().display());
        ctx.out << "signed " << artifact << " (sha256 " << m.artifact_sha256 << ") -> " << out << '\n';
        written.push_back(std::move(out));
    }
    return written;
}

void release_sign(Ctx& ctx, const Words& words) {
    std::optional<std::string> key_id;
    std::optional<uint64_t> version;
    uint64_t days = 365;
    std::vector<std::string> artifacts;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        bool has_value = i + 1 < words.size();
        if (w == "--key-id") {
            key_id = has_value ? std::optional<std::string>(words[++i]) : std::nullopt;
        } else if (w == "--version") {
            version = has_value ? parse_u64(words[++i]) : std::nullopt;
        } else if (w == "--expires-days") {
            std::optional<uint64_t> d = has_value ? parse_u64(words[++i]) : std::nullopt;
            if (!d) stop("--expires-days <n>");
            days = *d;
        } else {
            artifacts.push_back(w);
        }
    }
    if (!key_id) stop("--key-id <id> (must match a BUILTIN_RELEASE_KEYS id)");
    if (!version) stop("--version <u64> (the monotonic release counter)");
    if (artifacts.empty()) stop("at least one artifact to sign");

    IdentityKey key = release_signing_key(ctx);
    ctx.out << "signing as: " << key.public_key().to_hex() << " (key_id " << *key_id << ")\n";
    sign_artifacts(ctx, key, *key_id, *version, days, "", artifacts);
}

std::string release_verify_keys_path(const Env& env) {
    return join(temp_dir(env), "vek-release-verify-no-such-keys.json");
}

void release_verify_with_keys(Ctx& ctx, const Words& words, std::span<const ReleaseKeyEntry> keys) {
    uint64_t current_version = 0;
    std::optional<std::string> signed_path, artifact_path;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--current-version") {
            std::optional<uint64_t> v = i + 1 < words.size() ? parse_u64(words[++i]) : std::nullopt;
            if (!v) stop("--current-version <u64>");
            current_version = *v;
        } else if (!signed_path) {
            signed_path = w;
        } else {
            artifact_path = w;
        }
    }
    if (!signed_path) stop("usage: release-verify <signed.json> [artifact]");

    auto text = signed_path->find('\0') == std::string::npos ? read_text(*signed_path)
                                                             : IoResult<std::string>(Err{IoErr::os(EINVAL)});
    if (!text) stop_with("read signed metadata", text.error().display());
    auto release = decode_signed_release(*text);
    if (!release) stop_with("parse SignedRelease JSON", release.error());

    const uint64_t now = static_cast<uint64_t>(now_ms(ctx));
    TrustStore store = build_trust_store(keys, owned_keys_file(release_verify_keys_path(ctx.env)),
                                         current_version, now, ctx.err);
    auto verified = verify_signed_release(*release, store);
    if (!verified) {
        ctx.err << "metadata REJECTED: " << verified.error().display() << '\n';
        exit_with(ExitCode::Failure);
    }
    const ReleaseMetadata& m = *verified;
    ctx.out << "metadata VERIFIED: version=" << m.version << " channel=" << m.channel
            << " key_id=" << m.key_id << " sha256=" << m.artifact_sha256 << '\n';

    if (!artifact_path) return;
    auto bytes = read_artifact_bytes(*artifact_path);
    if (!bytes) stop_with("read artifact", bytes.error().display());
    if (auto ok = verify_release_artifact(m, *bytes); !ok) {
        ctx.err << "artifact REJECTED: " << ok.error().display() << '\n';
        exit_with(ExitCode::Failure);
    }
    ctx.out << "artifact VERIFIED: " << *artifact_path << '\n';
}

void release_verify(Ctx& ctx, const Words& words) {
    release_verify_with_keys(ctx, words, BUILTIN_RELEASE_KEYS);
}

}  // namespace quarn

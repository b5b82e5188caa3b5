#include "quarn/src/release_publish.hpp"

#include <map>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "platform/file.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/release_signing.hpp"
#include "quarn/src/run.hpp"
#include "quarn/src/signing.hpp"
#include "quarn/src/update_set.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {

namespace {

constexpr std::string_view kDocsBundle = "vek-docs.tar.gz";

// A path handed to the system must not be cut short at a NUL byte; a FIFO must not block the run.
IoResult<std::string> read_data_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Err{IoErr::of_kind(IoKind::InvalidInput)};
    return read_regular_file(path);
}

IoResult<std::string> read_data_text(const std::string& path) {
    auto bytes = read_data_file(path);
    if (bytes && !is_utf8(*bytes)) return Err{IoErr::utf8()};
    return bytes;
}

Command gh(std::vector<std::string> args) {
    return Command("gh", std::move(args));
}

// The binaries SHA256SUMS lists, each checked against its digest, in list order. Names are
// checked before their files are read; the signing key has not been asked for yet.
std::vector<std::string> checked_binaries(Ctx& ctx, const std::string& work) {
    auto sums = read_data_text(join(work, "SHA256SUMS"));
    if (!sums) stop_with("SHA256SUMS", sums.error().display());
    std::vector<std::string> binaries;
    for (std::string_view line : lines(*sums)) {
        std::vector<std::string_view> fields = split_whitespace(line);
        if (fields.size() < 2) continue;
        std::string_view name = fields[1];
        while (name.starts_with('*')) name.remove_prefix(1);
        if (name.ends_with(".release.json")) continue;
        if (!is_plain_file_name(name)) stop("SHA256SUMS: " + debug_quote(name) + " is not a plain file name");
        std::string path = join(work, name);
        // Hashed as a stream: a binary is never held whole.
        auto digest = sha256_hex_of_file(path);
        // The names and digests in these stops are the checksum list's text: escaped, so that a
        // forged entry cannot print a line of its own.
        if (!digest)
            stop_with("downloaded asset " + escape_controls(name) + " missing", digest.error().display());
        std::string computed = std::move(digest).value();
        std::string listed = ascii_lowercase(fields[0]);
        if (computed != listed) {
            std::string mismatch = escape_controls(name);
            mismatch += ": sha256 mismatch — refusing to sign (computed ";
            mismatch += computed;
            mismatch += ", listed ";
            mismatch += escape_controls(listed);
            mismatch += ')';
            stop(mismatch);
        }
        write_line(ctx.out, "verified " + escape_controls(name) + " (" + computed + ")");
        binaries.push_back(std::move(path));
    }
    return binaries;
}

// The draft's docs bundle when it has one. Its absence is not an error: nodes keep the docs they
// have.
std::optional<std::string> fetch_docs_bundle(Ctx& ctx, const std::string& tag, const std::string& work) {
    Outcome o = run_inheriting(ctx, gh({"release", "download", tag, "--repo", std::string(RELEASE_REPO),
                                        "--dir", work, "--pattern", std::string(kDocsBundle), "--clobber"}));
    std::string path = join(work, kDocsBundle);
    if (!o.success() || !is_file(path)) {
        ctx.out << "WARNING: draft has no " << kDocsBundle
                << " — publishing a docs-less update set (nodes keep their previous docs)\n";
        return std::nullopt;
    }
    auto info = platform::stat_path(path);
    uint64_t size = info ? info->size : 0;
    ctx.out << "docs bundle: " << kDocsBundle << " (" << size << " bytes)\n";
    return path;
}

}  // namespace

std::string_view target_for_asset(std::string_view name) {
    for (const AssetTarget& row : RELEASE_ASSET_TARGETS)
        if (row.asset == name) return row.target;
    stop("unknown release asset " + escape_controls(name) + " — no target-triple mapping");
}

std::string release_product_version(std::string_view tag) {
    if (tag.starts_with('v')) tag.remove_prefix(1);
    return std::string(tag);
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string release_work_dir(const Env& env, std::string_view tag) {
    std::string safe(tag);
    for (char& c : safe)
        if (c == '/' || c == '\\') c = '_';
    return join(temp_dir(env), "vek-release-" + safe);
}

void require_private_work_dir(const std::string& path) {
    // Checked and changed through one descriptor opened without following a link, so the folder
    // cannot be swapped between the check and the chmod.
    auto fd = open_owned(path, OwnedKind::Folder);
    if (!fd || !set_mode(*fd, 0700))
        stop("work folder " + escape_controls(path) + ": not a private folder of this user");
}

std::string build_update_set(Ctx& ctx, const IdentityKey& key, std::string_view key_id, uint64_t version,
                             uint64_t days, std::string_view product_version,
                             const std::vector<std::string>& binaries, const std::optional<std::string>& docs,
                             const std::string& out_dir) {
    const uint64_t now = static_cast<uint64_t>(now_ms(ctx));
    UpdateSetMetadata m;
    m.version = version;
    m.channel = "stable";
    m.expires_at_ms = checked_expiry_ms(now, days);
    m.key_id = std::string(key_id);
    m.product_version = std::string(product_version);

    // Each file hashed as a stream, one at a time: only the digests are kept.
    auto digest_of = [](const std::string& path) {
        auto digest = sha256_hex_of_file(path);
        if (!digest) stop_with("read " + escape_controls(path), digest.error().display());
        return std::move(digest).value();
    };
    std::map<std::string, std::string> digests;
    for (const std::string& path : binaries) {
        std::optional<std::string> name = file_name(path);
        if (!name || !is_utf8(*name)) stop("artifact file name");
        std::string target(target_for_asset(*name));
        std::string digest = digest_of(path);
        m.artifacts[target] = UpdateArtifactMetadata{digest, 1, 1, *name};
        digests[target] = std::move(digest);
    }
    std::optional<std::string> docs_digest;
    std::string docs_name;
    if (docs) {
        std::optional<std::string> name = file_name(*docs);
        if (!name || !is_utf8(*name)) stop("docs bundle file name");
        docs_name = *name;
        docs_digest = digest_of(*docs);
        m.docs = UpdateDocsMetadata{docs_name, *docs_digest};
    }

    SignedUpdateSet set = sign_update_set(key, m);
    UpdateSetMetadata verified =
        verify_own_update_set(key, key_id, "stable", now, set, digests,
                              {"public key parses", "update-set artifact verification failed"});
    if (docs_digest) {
        if (auto ok = verify_docs_bundle_digest(verified, *docs_digest); !ok)
            stop_with(docs_name + ": update-set docs verification failed", ok.error().display());
    }

    std::string path = join(out_dir, "update-set.json");
    if (auto w = write_whole(path, encode_signed_update_set(set)); !w)
        stop_with("write update-set.json", w.error().display());
    write_line(ctx.out, "built update-set.json (v" + std::to_string(verified.version) + " \"" +
                            escape_controls(verified.product_version) + "\", platforms " +
                            escape_controls(joined_platforms(verified)) + ")");
    return path;
}

void release_publish(Ctx& ctx, const Words& words) {
    std::optional<std::string> tag;
    SigningOptions o;
    std::vector<OptionRule> table = signing_option_rules(o);
    table.push_back(OptionRule::value("--tag", [&](const OptionValue& v) { tag = v; }));
    if (auto w = read_option_table(words, table)) stop("unknown arg " + escape_controls(*w));
    const auto& [key_id, version, days] = o;
    if (!tag) stop("--tag <vX.Y.Z>");
    if (!key_id) stop("--key-id <id>");
    if (!version) stop("--version <u64> (the monotonic release counter)");
    // An expiry that cannot be written stops the run before anything is downloaded or signed.
    checked_expiry_ms(static_cast<uint64_t>(now_ms(ctx)), days);

    const std::string repo(RELEASE_REPO);
    std::string work = release_work_dir(ctx.env, *tag);
    if (!is_utf8(work)) stop("work folder path is not valid Unicode");
    (void)remove_dir_all(work);
    if (auto made = create_dir_all(work); !made) stop_with("create work folder", made.error().display());
    require_private_work_dir(work);

    // The pattern is passed as it is: gh matches it, no shell expands it.
    run_must_succeed(ctx,
                     gh({"release", "download", *tag, "--repo", repo, "--dir", work, "--pattern",
                         "vek-x86_64-*", "--pattern", "SHA256SUMS"}),
                     "gh release download");
    std::vector<std::string> binaries = checked_binaries(ctx, work);
    if (binaries.empty()) stop("no binaries found in the draft release");
    std::optional<std::string> docs = fetch_docs_bundle(ctx, *tag, work);
    std::string product_version = release_product_version(*tag);

    // Only now, with every binary checked, may the seed command run.
    IdentityKey key = release_signing_key(ctx);
    write_line(ctx.out,
               "signing as: " + key.public_key().to_hex() + " (key_id " + escape_controls(*key_id) + ")");
    std::vector<std::string> signatures =
        sign_artifacts(ctx, key, *key_id, *version, days, product_version, binaries);
    std::string update_set =
        build_update_set(ctx, key, *key_id, *version, days, product_version, binaries, docs, work);

    Command upload = gh({"release", "upload", *tag, "--repo", repo, "--clobber"});
    for (const std::string& s : signatures) upload.arg(s);
    upload.arg(update_set);
    run_must_succeed(ctx, upload, "gh release upload");
    run_must_succeed(ctx, gh({"release", "edit", *tag, "--repo", repo, "--draft=false"}),
                     "gh release edit --draft=false");
    write_line(ctx.out, "release " + escape_controls(*tag) + " signed + published.");
}

}  // namespace quarn

/*
 * Writes a node's release cache to disk and names its files. Staging takes each platform's
 * artifact through one streamed read that both hashes it and feeds an atomic write, so a copy
 * replaces its target only when the bytes read match the signed digest. The signed update set is
 * written after every artifact copy has succeeded. The applied state is a three-way variant that a
 * visitor turns into one JSON object, written while the file's update lock is held. Platform names
 * are reduced to ASCII file names before they become paths.
 */
#include "vek-daemon/src/relcache.hpp"

#include "base/path.hpp"
#include "base/text.hpp"
#include "json/src/json.hpp"
#include "vek-daemon/src/trust.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn {

namespace {

// Visitor over AppliedRecord's variant: each overload writes "phase" and then its own members into
// an object the caller has already opened, and opens or closes nothing itself.
struct AppliedWriter {
    json::Writer& w;
    void phase(std::string_view p) {
        w.key("phase");
        w.string(p);
    }
    void operator()(const AppliedRecord::AppliedPending& r) {
        phase("applied-pending");
        w.key("version");
        w.u64(r.version);
        w.key("rollback_binary");
        w.string(r.rollback_binary);
        w.key("candidate_started_ms");
        w.u64(r.candidate_started_ms);
        w.key("prior_version");
        // The key is written in both branches, so every applied-pending record carries the same
        // four members after "phase".
        if (r.prior_version) {
            w.u64(*r.prior_version);
        } else {
            w.null();
        }
    }
    void operator()(const AppliedRecord::Applied& r) {
        phase("applied");
        w.key("version");
        w.u64(r.version);
    }
    void operator()(const AppliedRecord::RolledBack& r) {
        phase("rolled-back");
        w.key("quarantine_version");
        w.u64(r.quarantine_version);
        w.key("running_version");
        w.u64(r.running_version);
        w.key("rollback_binary");
        w.string(r.rollback_binary);
    }
};

// Takes char32_t, but the caller passes an unsigned char, so a byte of 0x80 or above never
// sign-extends into a negative value and is never kept.
bool file_safe(char32_t c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string encode_applied_record(const AppliedRecord& record) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    std::visit(AppliedWriter{w}, record.value);
    w.end_object();
    return out;
}

std::string file_safe_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // One character, whatever its byte length, becomes at most one byte, so no name made of
        // separators or dots can come out of a longer text.
        int n = utf8_sequence_length(text, i);
        // The magnitude of n is the number of bytes this character spans, even when n comes back
        // negative, so the whole sequence is skipped as one unit. Example: "aé/b" gives 'a', then
        // one '_' for the two bytes of "é", then '_' for '/', then 'b', so "a__b".
        size_t len = static_cast<size_t>(n > 0 ? n : -n);
        // A byte is kept only when it is a whole one-byte character and passes file_safe;
        // everything else becomes a single '_'.
        out += (len == 1 && file_safe(static_cast<unsigned char>(text[i]))) ? text[i] : '_';
        i += len;
    }
    return out;
}

std::string release_json_path(const std::string& cache) {
    return join(cache, "release.json");
}
std::string legacy_artifact_path(const std::string& cache) {
    return join(cache, "artifact.bin");
}
std::string legacy_platform_path(const std::string& cache) {
    return join(cache, "platform.json");
}
std::string applied_state_path(const std::string& cache) {
    return join(cache, "applied-state.json");
}
std::string artifact_file_name(std::string_view platform) {
    return file_safe_name(platform) + ".bin";
}
std::string artifact_cache_path(const std::string& cache, std::string_view platform) {
    return join(cache, "artifacts", artifact_file_name(platform));
}

namespace {

IoResult<Unit> copy_artifact(const StagedArtifact& artifact, const std::string& to) {
    // The callback's result decides the copy: an error returned here fails the whole write to
    // `to`.
    return write_atomic_streamed(to, [&](int fd) -> IoResult<Unit> {
        // Holds the first write failure. After a failure, later pieces are no longer written, but
        // the file is still read and hashed to its end.
        IoResult<Unit> written = Unit{};
        auto digest = sha256_hex_of_file(artifact.source, [&](std::string_view piece) {
            if (written) written = write_all_fd(fd, piece);
        });
        // A read error is reported before a write error. The digest is compared only when both the
        // read and the write succeeded.
        TRY(digest);
        TRY(written);
        // Exact string comparison with the lowercase hex from sha256_hex_of_file, so the signed
        // digest must already be lowercase to match.
        if (*digest != artifact.sha256)
            return Err{IoErr::make(IoKind::InvalidData, "changed while being read")};
        return Unit{};
    });
}

}  // namespace

IoResult<Unit> stage_update_set(const std::string& cache, const SignedUpdateSet& set,
                                const std::map<std::string, StagedArtifact>& artifacts) {
    // The artifacts folder must exist before the first copy into it.
    TRY(create_dir_all(join(cache, "artifacts")));
    (void)remove_file(legacy_artifact_path(cache));
    (void)remove_file(legacy_platform_path(cache));
    // Copies run in ascending platform order, and TRY returns on the first failure. Later
    // platforms are then not copied and release.json is not written, while artifacts copied before
    // the failure stay in place.
    for (const auto& [platform, artifact] : artifacts)
        TRY(copy_artifact(artifact, artifact_cache_path(cache, platform)));
    // A node reads release.json first: it changes only once every artifact it names is in place.
    return write_atomic_text(release_json_path(cache), encode_signed_update_set(set));
}

IoResult<Unit> write_applied_state(const std::string& cache, const AppliedRecord& record) {
    TRY(create_dir_all(cache));
    const std::string path = applied_state_path(cache);
    // Concurrent marks take turns, so each one's write is whole and the last one stays.
    auto lock = lock_for_update(path);
    // On a lock failure, nothing is written. Otherwise `lock` lives until the function returns, so
    // the write below runs entirely while the lock is held.
    if (!lock) return Err{lock.error()};
    return write_atomic_text(path, encode_applied_record(record));
}

}  // namespace quarn

// A node's release cache: the folder a node picks a staged update up from (the signed update set in
// release.json, one artifact file per platform in artifacts/) and the applied state it records.
// Every file is replaced atomically (not durably), and release.json only after every artifact.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/io.hpp"
#include "vek-daemon/src/release.hpp"

namespace quarn {

// The applied state of a node, written as compact JSON with `phase` first.
struct AppliedRecord {
    struct AppliedPending {  // "applied-pending"
        uint64_t version = 0;
        std::string rollback_binary;
        uint64_t candidate_started_ms = 0;
        std::optional<uint64_t> prior_version;  // written as null when absent
    };
    struct Applied {  // "applied"
        uint64_t version = 0;
    };
    struct RolledBack {  // "rolled-back"
        uint64_t quarantine_version = 0;
        uint64_t running_version = 0;
        std::string rollback_binary;
    };
    std::variant<AppliedPending, Applied, RolledBack> value;
};

// {"phase":"applied","version":5} and the like.
std::string encode_applied_record(const AppliedRecord& record);

// ASCII letters and digits, "-", "." and "_" kept; every other character becomes one "_".
std::string file_safe_name(std::string_view text);

std::string release_json_path(const std::string& cache);     // <cache>/release.json
std::string legacy_artifact_path(const std::string& cache);  // <cache>/artifact.bin
std::string legacy_platform_path(const std::string& cache);  // <cache>/platform.json
std::string applied_state_path(const std::string& cache);    // <cache>/applied-state.json
// <file_safe_name(platform)>.bin: the name a platform's artifact takes in artifacts/.
std::string artifact_file_name(std::string_view platform);
// <cache>/artifacts/<artifact_file_name(platform)>
std::string artifact_cache_path(const std::string& cache, std::string_view platform);

// One platform's artifact to stage: the data file it is copied from and the digest it was signed
// with (lowercase hex).
struct StagedArtifact {
    std::string source;
    std::string sha256;
};

// Creates <cache>/artifacts (with parents), removes the two legacy files (errors ignored), copies
// each artifact in ascending platform order, then writes release.json. An artifact is copied as a
// stream (never held whole) and hashed on the way: a copy whose digest is not the signed one fails
// with "changed while being read" (InvalidData), so the staged bytes are the verified ones even
// when the source changed since. The first failure ends the call; release.json then keeps its old
// content.
IoResult<Unit> stage_update_set(const std::string& cache, const SignedUpdateSet& set,
                                const std::map<std::string, StagedArtifact>& artifacts);

// Creates the cache folder (with parents) and replaces applied-state.json, holding the update lock
// of that file (lock_for_update) meanwhile.
IoResult<Unit> write_applied_state(const std::string& cache, const AppliedRecord& record);

}  // namespace quarn

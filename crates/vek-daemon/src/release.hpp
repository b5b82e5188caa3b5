// The records of release trust and their JSON encodings: the metadata of one signed artifact, the
// metadata of a signed update set, the two signed envelopes and a node's release-keys file.
//
// Members are written in declaration order; optional members that are absent are left out, except
// `product_version`, which is always written. Metadata is signed as compact JSON; the envelopes are
// written as pretty JSON. Decoding reads an object (members in any order, unknown ones ignored) or
// the array short form, and reports errors as "{message} at line {l} column {c}".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/src/record.hpp"

namespace quarn {

// The signed statement about one release artifact.
struct ReleaseMetadata {
    uint64_t version = 0;  // must exceed the node's current version
    std::string channel;
    uint64_t expires_at_ms = 0;
    std::string key_id;
    std::string artifact_sha256;  // hex
    uint32_t brain_ipc_version = 0;
    uint32_t broker_resource_abi = 0;
    std::string product_version;  // absent reads as ""; always written
    bool operator==(const ReleaseMetadata&) const = default;
};

// One platform's artifact inside an update set.
struct UpdateArtifactMetadata {
    std::string artifact_sha256;
    uint32_t brain_ipc_version = 0;
    uint32_t broker_resource_abi = 0;
    std::optional<std::string> asset_name;
    bool operator==(const UpdateArtifactMetadata&) const = default;
};

// Where and when an update set was built; written `{}` when nothing is set.
struct UpdateSetProvenance {
    std::optional<std::string> git_commit;
    std::optional<bool> git_dirty;
    std::optional<std::string> build_host;
    std::optional<uint64_t> build_timestamp_ms;
    bool operator==(const UpdateSetProvenance&) const = default;
};

// The documentation bundle of an update set.
struct UpdateDocsMetadata {
    std::string asset_name;
    std::string sha256;
    bool operator==(const UpdateDocsMetadata&) const = default;
};

// The signed statement about a set of platform artifacts.
struct UpdateSetMetadata {
    uint64_t version = 0;
    std::string channel;
    uint64_t expires_at_ms = 0;
    std::string key_id;
    // Platform (a target triple) to its artifact, written in ascending byte order of the platform.
    std::map<std::string, UpdateArtifactMetadata> artifacts;
    std::optional<UpdateSetProvenance> provenance;
    std::string product_version;  // absent reads as ""; always written
    std::optional<UpdateDocsMetadata> docs;
    bool operator==(const UpdateSetMetadata&) const = default;
};

// `<artifact>.release.json`: the compact metadata text exactly as signed, and the signature.
struct SignedRelease {
    std::string metadata_json;
    std::string signature_hex;  // 128 hex digits
    bool operator==(const SignedRelease&) const = default;
};

// `update-set.json` and a release cache's `release.json`.
struct SignedUpdateSet {
    std::string metadata_json;
    std::string signature_hex;
    bool operator==(const SignedUpdateSet&) const = default;
};

// `release-keys.json` as the trust store reads it.
struct ReleaseKeysFile {
    std::map<std::string, std::string> keys;  // key id to public key hex (any text; tested later)
    std::set<std::string> revoked;
    std::optional<std::string> channel;  // none: the trust store pins "stable"
    bool operator==(const ReleaseKeysFile&) const = default;
};

// Compact JSON: the text that is signed and stored in `metadata_json`.
std::string encode_release_metadata(const ReleaseMetadata& m);
std::string encode_update_set_metadata(const UpdateSetMetadata& m);
// Pretty JSON (two-space indentation, no line break at the end): the envelope files.
std::string encode_signed_release(const SignedRelease& s);
std::string encode_signed_update_set(const SignedUpdateSet& s);
// Pretty JSON with `keys`, `revoked` (ascending) and `channel` when set. Nothing in the system writes
// the file from this record (debug-pin edits it as a generic value); tests and tools use it.
std::string encode_release_keys_file(const ReleaseKeysFile& f);

// The record, or the decoding error text with its position.
Result<ReleaseMetadata, std::string> decode_release_metadata(std::string_view text);
Result<UpdateSetMetadata, std::string> decode_update_set_metadata(std::string_view text);
Result<SignedRelease, std::string> decode_signed_release(std::string_view text);
Result<SignedUpdateSet, std::string> decode_signed_update_set(std::string_view text);
Result<ReleaseKeysFile, std::string> decode_release_keys_file(std::string_view text);

// Writers into a larger document.
void write_json(json::Writer& w, const ReleaseMetadata& m);
void write_json(json::Writer& w, const UpdateArtifactMetadata& m);
void write_json(json::Writer& w, const UpdateSetProvenance& p);
void write_json(json::Writer& w, const UpdateDocsMetadata& d);
void write_json(json::Writer& w, const UpdateSetMetadata& m);
void write_json(json::Writer& w, const SignedRelease& s);
void write_json(json::Writer& w, const SignedUpdateSet& s);

// Member tables, so json::decode / json::decode_value (from an already-parsed value, without
// positions) and records that nest these work.
const json::Record<ReleaseMetadata>& json_record(const ReleaseMetadata*);
const json::Record<UpdateArtifactMetadata>& json_record(const UpdateArtifactMetadata*);
const json::Record<UpdateSetProvenance>& json_record(const UpdateSetProvenance*);
const json::Record<UpdateDocsMetadata>& json_record(const UpdateDocsMetadata*);
const json::Record<UpdateSetMetadata>& json_record(const UpdateSetMetadata*);
const json::Record<SignedRelease>& json_record(const SignedRelease*);
const json::Record<SignedUpdateSet>& json_record(const SignedUpdateSet*);
const json::Record<ReleaseKeysFile>& json_record(const ReleaseKeysFile*);

}  // namespace quarn

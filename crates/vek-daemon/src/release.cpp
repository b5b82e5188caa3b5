/*
 * Gives each release record two JSON paths: a static member table that drives json::decode, and a
 * hand-written write_json that fixes member order and presence on output. The two must name the
 * same members, so adding a field means editing both its json_record and its write_json. Signed
 * metadata is encoded compact and envelopes pretty, through one encode helper. Every decoder goes
 * through decode_text, which turns a JSON error into its display text.
 */
#include "vek-daemon/src/release.hpp"

namespace quarn {

using json::optional;
using json::required;

// The table is a function-local static, built once on first call and returned by reference for the
// program's lifetime. The pointer parameter is never read and only selects the overload for the
// record type. A missing required member fails decoding, while a missing optional one leaves the
// field's default.
const json::Record<ReleaseMetadata>& json_record(const ReleaseMetadata*) {
    using M = ReleaseMetadata;
    static const json::Record<M> r{"ReleaseMetadata",
                                   {
                                       required<&M::version>("version"),
                                       required<&M::channel>("channel"),
                                       required<&M::expires_at_ms>("expires_at_ms"),
                                       required<&M::key_id>("key_id"),
                                       required<&M::artifact_sha256>("artifact_sha256"),
                                       required<&M::brain_ipc_version>("brain_ipc_version"),
                                       required<&M::broker_resource_abi>("broker_resource_abi"),
                                       optional<&M::product_version>("product_version"),
                                   }};
    return r;
}

// asset_name is the only member that may be absent.
const json::Record<UpdateArtifactMetadata>& json_record(const UpdateArtifactMetadata*) {
    using M = UpdateArtifactMetadata;
    static const json::Record<M> r{"UpdateArtifactMetadata",
                                   {
                                       required<&M::artifact_sha256>("artifact_sha256"),
                                       required<&M::brain_ipc_version>("brain_ipc_version"),
                                       required<&M::broker_resource_abi>("broker_resource_abi"),
                                       optional<&M::asset_name>("asset_name"),
                                   }};
    return r;
}

// Every member is optional, so `{}` decodes to a provenance with nothing set, matching what
// write_json emits for one.
const json::Record<UpdateSetProvenance>& json_record(const UpdateSetProvenance*) {
    using M = UpdateSetProvenance;
    static const json::Record<M> r{"UpdateSetProvenance",
                                   {
                                       optional<&M::git_commit>("git_commit"),
                                       optional<&M::git_dirty>("git_dirty"),
                                       optional<&M::build_host>("build_host"),
                                       optional<&M::build_timestamp_ms>("build_timestamp_ms"),
                                   }};
    return r;
}

const json::Record<UpdateDocsMetadata>& json_record(const UpdateDocsMetadata*) {
    using M = UpdateDocsMetadata;
    static const json::Record<M> r{"UpdateDocsMetadata",
                                   {
                                       required<&M::asset_name>("asset_name"),
                                       required<&M::sha256>("sha256"),
                                   }};
    return r;
}

// artifacts is required and decodes as a map of nested records through UpdateArtifactMetadata's
// own table, and provenance and docs likewise use their own tables.
const json::Record<UpdateSetMetadata>& json_record(const UpdateSetMetadata*) {
    using M = UpdateSetMetadata;
    static const json::Record<M> r{"UpdateSetMetadata",
                                   {
                                       required<&M::version>("version"),
                                       required<&M::channel>("channel"),
                                       required<&M::expires_at_ms>("expires_at_ms"),
                                       required<&M::key_id>("key_id"),
                                       required<&M::artifacts>("artifacts"),
                                       optional<&M::provenance>("provenance"),
                                       optional<&M::product_version>("product_version"),
                                       optional<&M::docs>("docs"),
                                   }};
    return r;
}

// SignedRelease and SignedUpdateSet share one layout but stay separate types, so one envelope kind
// cannot be passed where the other is verified.
const json::Record<SignedRelease>& json_record(const SignedRelease*) {
    using M = SignedRelease;
    static const json::Record<M> r{"SignedRelease",
                                   {
                                       required<&M::metadata_json>("metadata_json"),
                                       required<&M::signature_hex>("signature_hex"),
                                   }};
    return r;
}

const json::Record<SignedUpdateSet>& json_record(const SignedUpdateSet*) {
    using M = SignedUpdateSet;
    static const json::Record<M> r{"SignedUpdateSet",
                                   {
                                       required<&M::metadata_json>("metadata_json"),
                                       required<&M::signature_hex>("signature_hex"),
                                   }};
    return r;
}

// All three members are optional, so an empty object decodes to no keys, no revoked ids and no
// channel.
const json::Record<ReleaseKeysFile>& json_record(const ReleaseKeysFile*) {
    using M = ReleaseKeysFile;
    static const json::Record<M> r{"ReleaseKeysFile",
                                   {
                                       optional<&M::keys>("keys"),
                                       optional<&M::revoked>("revoked"),
                                       optional<&M::channel>("channel"),
                                   }};
    return r;
}

// --- writers -------------------------------------------------------------------------------------

namespace {

// An absent value writes neither key nor value. The branch is chosen at compile time: string, bool
// and uint64_t go to the writer's primitives, and any other T must have a write_json overload, as
// UpdateSetProvenance and UpdateDocsMetadata do.
template <class T>
void member_if(json::Writer& w, std::string_view name, const std::optional<T>& v) {
    if (!v) return;
    w.key(name);
    if constexpr (std::is_same_v<T, std::string>)
        w.string(*v);
    else if constexpr (std::is_same_v<T, bool>)
        w.boolean(*v);
    else if constexpr (std::is_same_v<T, uint64_t>)
        w.u64(*v);
    else
        write_json(w, *v);
}

void string_member(json::Writer& w, std::string_view name, std::string_view v) {
    w.key(name);
    w.string(v);
}

void u64_member(json::Writer& w, std::string_view name, uint64_t v) {
    w.key(name);
    w.u64(v);
}

// Writes into a fresh string, so the result holds exactly one JSON value in the given style.
template <class T>
std::string encode(const T& record, json::Writer::Style style) {
    std::string out;
    json::Writer w(out, style);
    write_json(w, record);
    return out;
}

// The JSON error is flattened to its display text, so callers get the message with its position
// and no structured error.
template <class T>
Result<T, std::string> decode_text(std::string_view text) {
    auto r = json::decode<T>(text);
    if (!r) return Err{r.error().display()};
    return std::move(r).value();
}

// metadata_json is written as a JSON string, not as a nested object, so the exact signed text
// survives the round trip and is verified as stored.
template <class Envelope>
void write_envelope(json::Writer& w, const Envelope& s) {
    w.begin_object();
    string_member(w, "metadata_json", s.metadata_json);
    string_member(w, "signature_hex", s.signature_hex);
    w.end_object();
}

}  // namespace

// This order is the byte layout of newly signed metadata: reordering or adding members changes
// what encode_release_metadata produces. Existing signatures stay valid, because verification
// checks the stored text.
void write_json(json::Writer& w, const ReleaseMetadata& m) {
    w.begin_object();
    u64_member(w, "version", m.version);
    string_member(w, "channel", m.channel);
    u64_member(w, "expires_at_ms", m.expires_at_ms);
    string_member(w, "key_id", m.key_id);
    string_member(w, "artifact_sha256", m.artifact_sha256);
    // The uint32_t fields widen to uint64_t on the way into u64_member.
    u64_member(w, "brain_ipc_version", m.brain_ipc_version);
    u64_member(w, "broker_resource_abi", m.broker_resource_abi);
    // Written even when empty, as "".
    string_member(w, "product_version", m.product_version);
    w.end_object();
}

void write_json(json::Writer& w, const UpdateArtifactMetadata& m) {
    w.begin_object();
    string_member(w, "artifact_sha256", m.artifact_sha256);
    u64_member(w, "brain_ipc_version", m.brain_ipc_version);
    u64_member(w, "broker_resource_abi", m.broker_resource_abi);
    member_if(w, "asset_name", m.asset_name);
    w.end_object();
}

void write_json(json::Writer& w, const UpdateSetProvenance& p) {
    w.begin_object();
    member_if(w, "git_commit", p.git_commit);
    member_if(w, "git_dirty", p.git_dirty);
    member_if(w, "build_host", p.build_host);
    member_if(w, "build_timestamp_ms", p.build_timestamp_ms);
    w.end_object();
}

void write_json(json::Writer& w, const UpdateDocsMetadata& d) {
    w.begin_object();
    string_member(w, "asset_name", d.asset_name);
    string_member(w, "sha256", d.sha256);
    w.end_object();
}

void write_json(json::Writer& w, const UpdateSetMetadata& m) {
    w.begin_object();
    u64_member(w, "version", m.version);
    string_member(w, "channel", m.channel);
    u64_member(w, "expires_at_ms", m.expires_at_ms);
    string_member(w, "key_id", m.key_id);
    // artifacts is always written, as an object keyed by platform; an empty map gives `{}`.
    w.key("artifacts");
    w.begin_object();
    // std::map orders std::string keys by unsigned bytes: ascending byte order of the platform.
    for (const auto& [platform, artifact] : m.artifacts) {
        w.key(platform);
        write_json(w, artifact);
    }
    w.end_object();
    // A present provenance with nothing set is still written, as `{}`; an absent one is left out.
    member_if(w, "provenance", m.provenance);
    string_member(w, "product_version", m.product_version);
    member_if(w, "docs", m.docs);
    w.end_object();
}

void write_json(json::Writer& w, const SignedRelease& s) {
    write_envelope(w, s);
}
void write_json(json::Writer& w, const SignedUpdateSet& s) {
    write_envelope(w, s);
}

std::string encode_release_metadata(const ReleaseMetadata& m) {
    return encode(m, json::Writer::Style::Compact);
}
std::string encode_update_set_metadata(const UpdateSetMetadata& m) {
    return encode(m, json::Writer::Style::Compact);
}
std::string encode_signed_release(const SignedRelease& s) {
    return encode(s, json::Writer::Style::Pretty);
}
std::string encode_signed_update_set(const SignedUpdateSet& s) {
    return encode(s, json::Writer::Style::Pretty);
}

// keys and revoked are written even when empty, as `{}` and `[]`. channel appears only when set.
std::string encode_release_keys_file(const ReleaseKeysFile& f) {
    std::string out;
    json::Writer w(out, json::Writer::Style::Pretty);
    w.begin_object();
    w.key("keys");
    w.begin_object();
    // Each id becomes a member name with its key text as a string value, in ascending id order.
    for (const auto& [id, key] : f.keys) string_member(w, id, key);
    w.end_object();
    w.key("revoked");
    w.begin_array();
    for (const auto& id : f.revoked) w.string(id);
    w.end_array();
    member_if(w, "channel", f.channel);
    w.end_object();
    return out;
}

// Each decoder is the same decode_text call, instantiated for its record.
Result<ReleaseMetadata, std::string> decode_release_metadata(std::string_view text) {
    return decode_text<ReleaseMetadata>(text);
}
Result<UpdateSetMetadata, std::string> decode_update_set_metadata(std::string_view text) {
    return decode_text<UpdateSetMetadata>(text);
}
Result<SignedRelease, std::string> decode_signed_release(std::string_view text) {
    return decode_text<SignedRelease>(text);
}
Result<SignedUpdateSet, std::string> decode_signed_update_set(std::string_view text) {
    return decode_text<SignedUpdateSet>(text);
}
Result<ReleaseKeysFile, std::string> decode_release_keys_file(std::string_view text) {
    return decode_text<ReleaseKeysFile>(text);
}

}  // namespace quarn

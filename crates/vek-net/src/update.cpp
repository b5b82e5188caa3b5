/*
 * Converts update-channel records to and from one-line JSON. encode_ndjson writes an object with
 * "kind" first, then the record's members through write_members. decode_upd_line accepts an object
 * with "kind" anywhere, or an array whose first element is the kind; it hands the members to
 * json::read, which the json_record tables guide. NdjsonDecoder cuts incoming chunks into lines,
 * holds an unfinished line up to its cap, and keeps only lines that decode.
 */
#include "vek-net/src/update.hpp"

#include <array>

namespace quarn {

using json::optional;
using json::required;

const json::Record<UpdQuery>& json_record(const UpdQuery*) {
    using R = UpdQuery;
    // Built once on first use; the record name and its required or optional members steer
    // json::read for this type.
    static const json::Record<R> r{
        "Query",
        {required<&R::upd_id>("upd_id"), required<&R::current_version>("current_version"),
         required<&R::channel>("channel")}};
    return r;
}
const json::Record<UpdOffer>& json_record(const UpdOffer*) {
    using R = UpdOffer;
    static const json::Record<R> r{
        "Offer",
        {required<&R::upd_id>("upd_id"), required<&R::metadata_json>("metadata_json"),
         required<&R::signature_hex>("signature_hex")}};
    return r;
}
const json::Record<UpdUpToDate>& json_record(const UpdUpToDate*) {
    using R = UpdUpToDate;
    static const json::Record<R> r{"UpToDate", {required<&R::upd_id>("upd_id")}};
    return r;
}
const json::Record<UpdFetch>& json_record(const UpdFetch*) {
    using R = UpdFetch;
    static const json::Record<R> r{"Fetch", {required<&R::upd_id>("upd_id")}};
    return r;
}
const json::Record<UpdFetchArtifact>& json_record(const UpdFetchArtifact*) {
    using R = UpdFetchArtifact;
    static const json::Record<R> r{"FetchArtifact",
                                   {required<&R::upd_id>("upd_id"), required<&R::platform>("platform")}};
    return r;
}
const json::Record<UpdStatusQuery>& json_record(const UpdStatusQuery*) {
    using R = UpdStatusQuery;
    static const json::Record<R> r{"StatusQuery", {required<&R::upd_id>("upd_id")}};
    return r;
}
const json::Record<UpdStatus>& json_record(const UpdStatus*) {
    using R = UpdStatus;
    // Only upd_id is required here; absent members leave the optionals empty, which converge_state
    // then treats as unknown.
    static const json::Record<R> r{
        "Status",
        {required<&R::upd_id>("upd_id"), optional<&R::channel>("channel"),
         optional<&R::staged_version>("staged_version"), optional<&R::applied_version>("applied_version"),
         optional<&R::last_outcome>("last_outcome")}};
    return r;
}
const json::Record<UpdChunk>& json_record(const UpdChunk*) {
    using R = UpdChunk;
    static const json::Record<R> r{
        "Chunk",
        {required<&R::upd_id>("upd_id"), required<&R::offset>("offset"), required<&R::data_b64>("data_b64")}};
    return r;
}
const json::Record<UpdDone>& json_record(const UpdDone*) {
    using R = UpdDone;
    static const json::Record<R> r{"Done", {required<&R::upd_id>("upd_id"), required<&R::total>("total")}};
    return r;
}
const json::Record<UpdErr>& json_record(const UpdErr*) {
    using R = UpdErr;
    static const json::Record<R> r{"Err", {required<&R::upd_id>("upd_id"), required<&R::message>("message")}};
    return r;
}

// Position i names alternative i of UpdRecord. encode_ndjson indexes this list by rec.index(), and
// decoding turns a name's position back into that alternative, so this order must match the
// variant's.
const std::vector<std::string_view> kUpdKinds = {"query",          "offer",        "up_to_date", "fetch",
                                                 "fetch_artifact", "status_query", "status",     "chunk",
                                                 "done",           "err"};

namespace {

// Each member writer follows the member order of its record table; encode_ndjson writes "kind"
// before them.
void write_members(json::Writer& w, const UpdQuery& r) {
    w.key("upd_id");
    w.string(r.upd_id);
    w.key("current_version");
    w.u64(r.current_version);
    w.key("channel");
    w.string(r.channel);
}
void write_members(json::Writer& w, const UpdOffer& r) {
    w.key("upd_id");
    w.string(r.upd_id);
    w.key("metadata_json");
    w.string(r.metadata_json);
    w.key("signature_hex");
    w.string(r.signature_hex);
}
void write_members(json::Writer& w, const UpdUpToDate& r) {
    w.key("upd_id");
    w.string(r.upd_id);
}
void write_members(json::Writer& w, const UpdFetch& r) {
    w.key("upd_id");
    w.string(r.upd_id);
}
void write_members(json::Writer& w, const UpdFetchArtifact& r) {
    w.key("upd_id");
    w.string(r.upd_id);
    w.key("platform");
    w.string(r.platform);
}
void write_members(json::Writer& w, const UpdStatusQuery& r) {
    w.key("upd_id");
    w.string(r.upd_id);
}
void write_members(json::Writer& w, const UpdStatus& r) {
    w.key("upd_id");
    w.string(r.upd_id);
    // Absent optionals are left out rather than written as null.
    if (r.channel) {
        w.key("channel");
        w.string(*r.channel);
    }
    if (r.staged_version) {
        w.key("staged_version");
        w.u64(*r.staged_version);
    }
    if (r.applied_version) {
        w.key("applied_version");
        w.u64(*r.applied_version);
    }
    if (r.last_outcome) {
        w.key("last_outcome");
        w.string(*r.last_outcome);
    }
}
void write_members(json::Writer& w, const UpdChunk& r) {
    w.key("upd_id");
    w.string(r.upd_id);
    w.key("offset");
    w.u64(r.offset);
    w.key("data_b64");
    w.string(r.data_b64);
}
void write_members(json::Writer& w, const UpdDone& r) {
    w.key("upd_id");
    w.string(r.upd_id);
    w.key("total");
    w.u64(r.total);
}
void write_members(json::Writer& w, const UpdErr& r) {
    w.key("upd_id");
    w.string(r.upd_id);
    w.key("message");
    w.string(r.message);
}

// Reads alternative `index` of UpdRecord from an object or an array of its members.
template <size_t I = 0>
UpdRecord read_variant(size_t index, const json::Value& members) {
    // Recursion over the alternatives at compile time: the alternative whose position equals index
    // is default-built and filled. An index past the last alternative fails.
    if constexpr (I < std::variant_size_v<UpdRecord>) {
        if (index == I) {
            std::variant_alternative_t<I, UpdRecord> r{};
            json::read(members, r);
            return r;
        }
        return read_variant<I + 1>(index, members);
    } else {
        json::detail::fail("unknown variant index");
    }
}

// A non-string kind fails as an invalid type, and an unknown name as an unknown variant; both
// reach the caller as decode_upd_line's error.
size_t kind_index(const json::Value& kind) {
    const json::Text* s = kind.as_string();
    if (!s)
        json::detail::fail("invalid type: " + json::unexpected_text(kind) + ", expected variant identifier");
    for (size_t i = 0; i < kUpdKinds.size(); ++i)
        if (kUpdKinds[i] == *s) return i;
    json::detail::fail("unknown variant `" + std::string(*s) + "`");
}

UpdRecord read_line(std::string_view line) {
    json::Reader r(line);
    int c = r.peek();
    if (c == '{') {
        // The members are gathered as written, repeats kept, so that the variant's record reader
        // reports a declared member given twice; `kind` may stand anywhere.
        r.enter();
        // Members are kept as a list, not a map, so their order and any duplicates reach the
        // record reader.
        json::Object members;
        const json::Value* kind = nullptr;
        size_t kinds = 0;
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (r.next_key(first, scratch, key)) {
            json::Text name(key);
            r.colon();
            members.push_back({std::move(name), r.parse_value()});
            if (members.back().key == "kind") ++kinds;
        }
        r.end_object();
        r.leave();
        r.end();
        // A second "kind" is rejected before any lookup, so no arbitrary one of them gets chosen.
        if (kinds > 1) json::detail::fail("duplicate field `kind`");
        for (const json::Member& m : members)
            if (m.key == "kind") kind = &m.value;
        if (!kind) json::detail::fail("missing field `kind`");
        size_t index = kind_index(*kind);
        return read_variant(index, json::Value(std::move(members)));
    }
    if (c == '[') {
        json::Value v = r.parse_value();
        r.end();
        // as_array cannot be null here, because the value started with '['.
        json::Array elements = std::move(*v.as_array());
        // An empty array has no kind, so "[]" fails with invalid length 0.
        if (elements.empty()) json::detail::fail("invalid length 0, expected tagged enum UpdRecord");
        size_t index = kind_index(elements[0]);
        elements.erase(elements.begin());
        // The kind element is removed, and the remaining elements go to the record reader as an
        // array.
        return read_variant(index, json::Value(std::move(elements)));
    }
    // Any other start, such as a string or a number, fails as an invalid type.
    r.invalid_type("internally tagged enum UpdRecord");
}

}  // namespace

std::string encode_ndjson(const UpdRecord& rec) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("kind");
    w.string(kUpdKinds[rec.index()]);
    std::visit([&](const auto& r) { write_members(w, r); }, rec);
    w.end_object();
    // The newline closes the record's line; NdjsonDecoder splits on it.
    out += '\n';
    return out;
}

Result<UpdRecord, json::Error> decode_upd_line(std::string_view line) {
    try {
        return read_line(line);
    } catch (json::detail::Failure& f) {
        return Err{std::move(f.error)};
    }
}

void NdjsonDecoder::take_line(std::string_view line, std::vector<UpdRecord>& out) {
    if (auto r = decode_upd_line(line)) out.push_back(std::move(*r));
}

// State persists across calls: buf_ holds an unfinished line, and skipping_ marks an over-long
// line whose newline has not come yet.
std::vector<UpdRecord> NdjsonDecoder::push(std::string_view bytes) {
    std::vector<UpdRecord> out;
    while (!bytes.empty()) {
        size_t nl = bytes.find('\n');
        // While skipping, everything up to and including the next newline is dropped; a chunk
        // without a newline is discarded whole, and skipping continues.
        if (skipping_) {
            if (nl == std::string_view::npos) break;
            bytes.remove_prefix(nl + 1);
            skipping_ = false;
            continue;
        }
        if (nl == std::string_view::npos) {
            // With cap 10 and 6 bytes held, a 5-byte chunk without a newline gives 11 > 10, so the
            // held bytes are freed and skipping begins. A line of exactly cap_ bytes is kept.
            if (buf_.size() + bytes.size() > cap_) {
                // Past the cap: the line is lost; skip the rest of it when it comes.
                std::string().swap(buf_);
                skipping_ = true;
            } else {
                buf_.append(bytes);
            }
            break;
        }
        std::string_view piece = bytes.substr(0, nl);
        bytes.remove_prefix(nl + 1);
        // A too-long line that ends in this chunk is dropped; its newline is already here, so no
        // skipping is needed.
        if (buf_.size() + piece.size() > cap_) {
            std::string().swap(buf_);
            continue;
        }
        // With nothing held, the line is decoded straight from the chunk, without copying.
        if (buf_.empty()) {
            take_line(piece, out);
        } else {
            buf_.append(piece);
            take_line(buf_, out);
            // clear() keeps the capacity for the next unfinished line.
            buf_.clear();
        }
    }
    return out;
}

}  // namespace quarn

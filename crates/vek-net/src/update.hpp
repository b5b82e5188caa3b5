// The update protocol peers speak over net streams: `UpdRecord`, a JSON object tagged by its member
// `kind`, sent as newline-delimited compact JSON (one record per line), and the incremental decoder
// of such a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "json/src/json.hpp"
#include "json/src/record.hpp"
#include "vek-net/src/frame.hpp"

namespace quarn {

// The ten variants, members in wire order. Every member is required except Status's optionals.
struct UpdQuery {
    std::string upd_id;
    uint64_t current_version = 0;
    std::string channel;
    bool operator==(const UpdQuery&) const = default;
};
struct UpdOffer {
    std::string upd_id;
    std::string metadata_json;
    std::string signature_hex;
    bool operator==(const UpdOffer&) const = default;
};
struct UpdUpToDate {
    std::string upd_id;
    bool operator==(const UpdUpToDate&) const = default;
};
struct UpdFetch {
    std::string upd_id;
    bool operator==(const UpdFetch&) const = default;
};
struct UpdFetchArtifact {
    std::string upd_id;
    std::string platform;
    bool operator==(const UpdFetchArtifact&) const = default;
};
struct UpdStatusQuery {
    std::string upd_id;  // "upds-{stream id}" from the status probe
    bool operator==(const UpdStatusQuery&) const = default;
};
struct UpdStatus {
    std::string upd_id;
    std::optional<std::string> channel;
    std::optional<uint64_t> staged_version;
    std::optional<uint64_t> applied_version;
    std::optional<std::string> last_outcome;
    bool operator==(const UpdStatus&) const = default;
};
struct UpdChunk {
    std::string upd_id;
    uint64_t offset = 0;
    std::string data_b64;
    bool operator==(const UpdChunk&) const = default;
};
struct UpdDone {
    std::string upd_id;
    uint64_t total = 0;
    bool operator==(const UpdDone&) const = default;
};
struct UpdErr {
    std::string upd_id;
    std::string message;
    bool operator==(const UpdErr&) const = default;
};

// Alternative i has the wire kind kUpdKinds[i].
using UpdRecord = std::variant<UpdQuery, UpdOffer, UpdUpToDate, UpdFetch, UpdFetchArtifact, UpdStatusQuery,
                               UpdStatus, UpdChunk, UpdDone, UpdErr>;
extern const std::vector<std::string_view> kUpdKinds;  // "query", "offer", ... "err"

// Compact JSON, `kind` first, then the members in order (Status leaves out what it lacks), and "\n".
std::string encode_ndjson(const UpdRecord& r);

// One line (without its "\n") as a record. White space (space, tab, CR, LF) may surround the value.
// The object form takes `kind` at any position, members in any order, unknown members ignored; a
// declared member or `kind` given twice is an error; an optional member missing or null is none. The
// array form is [kind, members in order...], optional members at the end may be left off.
Result<UpdRecord, json::Error> decode_upd_line(std::string_view line);

// Splits a byte stream at "\n" and decodes each complete line; a bad line is dropped without a word
// and decoding goes on. An incomplete line stays buffered, at most `line_cap` bytes of it: a line
// that grows past the cap is discarded up to and including its "\n", never parsed, so a peer that
// never ends its line cannot make the buffer grow without bound.
class NdjsonDecoder {
  public:
    // The frame limit by default, so a peer's chunk line still fits.
    explicit NdjsonDecoder(size_t line_cap = MAX_FRAME_BYTES) : cap_(line_cap) {}

    // The records completed by these bytes, in stream order.
    std::vector<UpdRecord> push(std::string_view bytes);

    // Bytes held of the incomplete current line.
    size_t buffered() const { return buf_.size(); }

  private:
    void take_line(std::string_view line, std::vector<UpdRecord>& out);

    std::string buf_;
    size_t cap_;
    bool skipping_ = false;  // inside a line that passed the cap, until its "\n"
};

const json::Record<UpdQuery>& json_record(const UpdQuery*);
const json::Record<UpdOffer>& json_record(const UpdOffer*);
const json::Record<UpdUpToDate>& json_record(const UpdUpToDate*);
const json::Record<UpdFetch>& json_record(const UpdFetch*);
const json::Record<UpdFetchArtifact>& json_record(const UpdFetchArtifact*);
const json::Record<UpdStatusQuery>& json_record(const UpdStatusQuery*);
const json::Record<UpdStatus>& json_record(const UpdStatus*);
const json::Record<UpdChunk>& json_record(const UpdChunk*);
const json::Record<UpdDone>& json_record(const UpdDone*);
const json::Record<UpdErr>& json_record(const UpdErr*);

}  // namespace quarn

// The pool owner stamp, POOL-OWNER.json: which work tree owns a build-cache slot and which lane
// holds it now. It is written from a fixed layout and read back with two forgiving text scanners,
// never with a JSON parser (the scanners' results differ from a parser's on odd input, and the
// stamps in the field were read this way).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "platform/dir_handle.hpp"

namespace quarn::poolguard {

// The 43-byte signature line of the cache-directory tagging convention.
inline constexpr std::string_view kCacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// Whether `bytes` start with the signature (what follows it does not matter).
bool is_cache_tag(std::string_view bytes);

// The first 43 bytes of `CACHEDIR.TAG` in the slot folder held open, read without blocking (a FIFO
// by that name must not hang a sweep); none when it cannot be opened or read, or is not a regular
// file.
std::optional<std::string> read_cache_tag(const platform::DirHandle& slot);
// The same by the folder's path.
std::optional<std::string> read_cache_tag(const std::string& folder);

struct Holder {
    std::string lane_label;
    uint32_t holder_pid = 0;
    std::optional<uint64_t> holder_started_at;
    std::optional<std::string> lane_branch;
    std::optional<std::string> lane_base;
    bool operator==(const Holder&) const = default;
};

struct OwnerStamp {
    std::string owner_tree;
    std::optional<Holder> holder;
    bool operator==(const OwnerStamp&) const = default;
};

// `<slot>/POOL-OWNER.json`.
std::string owner_stamp_path(std::string_view slot);

// The text in double quotes, every backslash doubled and every quote escaped; nothing else.
std::string json_quote(std::string_view s);

// The stamp's exact bytes: one member per line, the holder's members only when held, ending in
// the fixed `"written_by": "vek-poolguard"` member.
std::string stamp_text(const OwnerStamp& stamp);

// The text value after the first `"name"`: from the next quote to the next unescaped quote, a
// backslash taking the next character literally. None when any piece is missing.
std::optional<std::string> json_str_field(std::string_view text, std::string_view name);
// The first run of ASCII digits anywhere after the first `"name"`, as u64; none without digits or
// on overflow.
std::optional<uint64_t> json_u64_field(std::string_view text, std::string_view name);

// The stamp read from its text; none without `owner_tree`. The holder needs both its label and pid
// (the pid keeps its low 32 bits).
std::optional<OwnerStamp> parse_owner_stamp(std::string_view text);
// Stamps are a few hundred bytes; a larger file is not one that a claim wrote.
inline constexpr size_t kStampCap = size_t{64} * 1024;

// None when there is no file (or it holds no `owner_tree`). A file that is there but cannot be
// read whole (permission, not a regular file, over the cap, not UTF-8, a dangling link) is an
// error: whoever put it there may hold the pool, so it must not read as unstamped.
IoResult<std::optional<OwnerStamp>> read_owner_stamp(const std::string& path);
// The same, read from the slot folder held open: the stamp of that folder, whatever is renamed
// meanwhile.
IoResult<std::optional<OwnerStamp>> read_owner_stamp(const platform::DirHandle& slot);

// Creates the parent folder with its missing parents, then replaces the stamp atomically: a sweep
// reads the old stamp or the new one, never a half-written one, and a link or FIFO at the name is
// replaced, never written through. Two claims still race and the last writer wins.
IoResult<Unit> write_owner_stamp(const std::string& path, const OwnerStamp& stamp);

}  // namespace quarn::poolguard

/*
 * Reads and writes the POOL-OWNER.json stamp and reads CACHEDIR.TAG, either through a slot's open
 * handle or by path. Writing builds the text in stamp_text and passes it to write_atomic. Reading
 * takes at most kStampCap + 1 bytes, rejects oversized or non-UTF-8 content in stamp_from, then
 * pulls members out with json_str_field and json_u64_field. A missing stamp reads as an empty
 * optional only when no entry of that name exists at all.
 */
#include "vek-poolguard/src/stamp.hpp"

#include <functional>

#include "base/path.hpp"
#include "base/text.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn::poolguard {

bool is_cache_tag(std::string_view bytes) {
    return bytes.starts_with(kCacheTagSignature);
}

namespace {

constexpr std::string_view kStampName = "POOL-OWNER.json";

// Opens the name as a data file inside the held folder and reads at most `limit` bytes of it.
IoResult<std::string> read_head_in(const platform::DirHandle& dir, std::string_view name, size_t limit) {
    auto fd = dir.open_data_file(std::string(name));
    if (!fd) return Err{fd.error()};
    return read_fd_head(fd->get(), limit);
}

}  // namespace

std::optional<std::string> read_cache_tag(const platform::DirHandle& slot) {
    // Only as many bytes as the signature are read, so anything after it in the file is never
    // looked at.
    auto head = read_head_in(slot, "CACHEDIR.TAG", kCacheTagSignature.size());
    if (!head) return std::nullopt;
    return std::move(*head);
}

std::optional<std::string> read_cache_tag(const std::string& folder) {
    auto slot = platform::DirHandle::open(folder);
    if (!slot) return std::nullopt;
    return read_cache_tag(*slot);
}

std::string owner_stamp_path(std::string_view slot) {
    return join(slot, kStampName);
}

std::string json_quote(std::string_view s) {
    std::string out;
    // Two extra bytes cover the quotes; escapes may still grow the string past this.
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        // Example: a"b\c becomes "a\"b\\c". A newline or other control character is copied as it
        // is.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string stamp_text(const OwnerStamp& stamp) {
    std::string t = "{\n";
    // Every member ends in a comma, which holds because the fixed written_by member always follows
    // last.
    auto member = [&](std::string_view name, std::string_view value) {
        t += "  \"";
        t += name;
        t += "\": ";
        t += value;
        t += ",\n";
    };
    member("owner_tree", json_quote(stamp.owner_tree));
    if (const auto& h = stamp.holder) {
        member("lane_label", json_quote(h->lane_label));
        member("holder_pid", std::to_string(h->holder_pid));
        // Absent optional members are left out rather than written as null, so reading them back
        // yields none.
        if (h->holder_started_at) member("holder_started_at", std::to_string(*h->holder_started_at));
        if (h->lane_branch) member("lane_branch", json_quote(*h->lane_branch));
        if (h->lane_base) member("lane_base", json_quote(*h->lane_base));
    }
    t += "  \"written_by\": \"vek-poolguard\"\n}\n";
    return t;
}

namespace {

// Just past the first `"name"`, or npos.
size_t after_needle(std::string_view text, std::string_view name) {
    std::string needle = "\"" + std::string(name) + "\"";
    size_t at = text.find(needle);
    return at == std::string_view::npos ? at : at + needle.size();
}

}  // namespace

std::optional<std::string> json_str_field(std::string_view text, std::string_view name) {
    size_t i = after_needle(text, name);
    if (i == std::string_view::npos) return std::nullopt;
    // Everything between the name and the next quote, such as the colon and spaces, is skipped
    // without being checked.
    i = text.find('"', i);
    if (i == std::string_view::npos) return std::nullopt;
    std::string value;
    for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') return value;
        // A backslash takes the next character as it is, so \n reads back as the letter n. A
        // backslash as the last character yields none.
        if (c == '\\') {
            if (++i == text.size()) return std::nullopt;
            c = text[i];
        }
        value += c;
    }
    // Reaching the end without a closing quote yields none.
    return std::nullopt;
}

std::optional<uint64_t> json_u64_field(std::string_view text, std::string_view name) {
    size_t i = after_needle(text, name);
    if (i == std::string_view::npos) return std::nullopt;
    while (i < text.size() && !is_ascii_digit(text[i])) ++i;
    if (i == text.size()) return std::nullopt;
    size_t end = i;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    return parse_u64(text.substr(i, end - i));
}

std::optional<OwnerStamp> parse_owner_stamp(std::string_view text) {
    auto owner = json_str_field(text, "owner_tree");
    if (!owner) return std::nullopt;
    OwnerStamp stamp{std::move(*owner), std::nullopt};
    auto label = json_str_field(text, "lane_label");
    auto pid = json_u64_field(text, "holder_pid");
    // The holder is kept only when both label and pid are found; otherwise the stamp is returned
    // without one.
    if (label && pid) {
        stamp.holder =
            Holder{std::move(*label), static_cast<uint32_t>(*pid), json_u64_field(text, "holder_started_at"),
                   json_str_field(text, "lane_branch"), json_str_field(text, "lane_base")};
    }
    return stamp;
}

namespace {

// The stamp from what a read of its file gave; `present` tells a missing file from a dangling link.
IoResult<std::optional<OwnerStamp>> stamp_from(const IoResult<std::string>& bytes,
                                               const std::function<bool()>& present) {
    if (!bytes) {
        // NotFound with no entry under the name means unstamped; NotFound while the name exists,
        // as with a dangling link, is an error.
        if (bytes.error().is_os(IoKind::NotFound) && !present()) return std::optional<OwnerStamp>{};
        return Err{bytes.error()};
    }
    // Reading cap + 1 bytes lets a file of exactly kStampCap bytes pass, while a larger file shows
    // up here as cap + 1 bytes and is rejected.
    if (bytes->size() > kStampCap)
        return Err{IoErr::make(IoKind::FileTooLarge, "larger than " + std::to_string(kStampCap) + " bytes")};
    if (!is_utf8(*bytes)) return Err{IoErr::utf8()};
    // Text without owner_tree gives none, which is read the same as no stamp file.
    return parse_owner_stamp(*bytes);
}

}  // namespace

IoResult<std::optional<OwnerStamp>> read_owner_stamp(const std::string& path) {
    return stamp_from(read_data_head(path, kStampCap + 1), [&] { return entry_exists(path); });
}

IoResult<std::optional<OwnerStamp>> read_owner_stamp(const platform::DirHandle& slot) {
    // A successful stat on the handle means something exists under the stamp's name.
    return stamp_from(read_head_in(slot, kStampName, kStampCap + 1),
                      [&] { return slot.stat(std::string(kStampName)).ok(); });
}

IoResult<Unit> write_owner_stamp(const std::string& path, const OwnerStamp& stamp) {
    // A bare name has no parent, so nothing is created before the write.
    if (auto up = parent(path)) {
        auto made = create_dir_all(*up);
        if (!made) return made;
    }
    return write_atomic(path, stamp_text(stamp));
}

}  // namespace quarn::poolguard

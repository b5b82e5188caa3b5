/*
 * Names the broker's socket after the home folder. The path becomes a byte string: an optional
 * Windows prefix, the components without separators, then a word folding in their lengths. That
 * string is hashed with siphash13 and printed as 16 hex digits inside a fixed name. The
 * local-socket helpers wrap platform descriptors in FdStream or a listener, and send_hello writes
 * one hello frame.
 */
#include "vek-net/src/transport.hpp"

#include <cstdio>
#include <optional>

#include "base/text.hpp"
#include "crypto/src/siphash.hpp"
#include "platform/local_socket.hpp"
#include "vek-net/src/frame.hpp"
#include "vek-store/src/perch.hpp"

namespace quarn {

namespace {

// The Windows path prefixes, numbered as their hash writes them.
enum class PrefixKind : uint64_t {
    // These numbers are written into the hashed bytes, so changing one changes every socket name
    // derived for that prefix kind.
    verbatim = 0,
    verbatim_unc = 1,
    verbatim_disk = 2,
    device_ns = 3,
    unc = 4,
    disk = 5
};

struct Prefix {
    PrefixKind kind;
    std::string_view a;  // verbatim text, server or device name; the drive letter for the disk kinds
    std::string_view b;  // share
    size_t length = 0;   // bytes of the path the prefix takes
};

bool is_sep(char c) {
    return c == '\\' || c == '/';
}

// The text up to the next separator ('\' only when verbatim) and the rest after it.
std::pair<std::string_view, std::string_view> next_component(std::string_view s, bool verbatim) {
    // Without a separator, the whole text is the component and the rest is empty.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\\' || (!verbatim && s[i] == '/')) return {s.substr(0, i), s.substr(i + 1)};
    return {s, {}};
}

// For "\\srv\share\x" this is 2 + 3 + 1 + 5 = 11, leaving "\x"; an empty share drops its separator
// too.
size_t two_part_length(size_t base, std::string_view a, std::string_view b) {
    return base + a.size() + (b.empty() ? 0 : 1 + b.size());
}

std::optional<Prefix> parse_prefix(std::string_view p) {
    // In the first 8 bytes a slash counts as a backslash for recognising the prefix.
    auto at = [&](size_t i, char want) {
        if (i >= p.size()) return false;
        char c = p[i];
        if (i < 8 && c == '/') c = '\\';
        return c == want;
    };
    if (at(0, '\\') && at(1, '\\')) {
        // The verbatim head is matched on the raw bytes, so it must be written with backslashes,
        // even though the checks above accept slashes.
        const bool verbatim_head = p.size() >= 4 && p.substr(0, 4) == "\\\\?\\";
        if (verbatim_head) {
            std::string_view rest = p.substr(4);
            // "\\?\UNC\srv\sh" takes 8 + 3 + 1 + 2 = 14 bytes; only backslashes separate server
            // and share here.
            if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_sep(rest[3])) {
                auto [server, after] = next_component(rest.substr(4), true);
                auto [share, unused] = next_component(after, true);
                return Prefix{PrefixKind::verbatim_unc, server, share, two_part_length(8, server, share)};
            }
            // Length 6 covers "\\?\C:"; a separator after it stays in the rest and is skipped
            // there as an empty component.
            if (rest.size() >= 2 && is_ascii_alpha(rest[0]) && rest[1] == ':' &&
                (rest.size() == 2 || is_sep(rest[2])))
                return Prefix{PrefixKind::verbatim_disk, rest.substr(0, 1), {}, 6};
            auto [text, unused] = next_component(rest, true);
            // Any other verbatim text runs to the next backslash and becomes the prefix text.
            return Prefix{PrefixKind::verbatim, text, {}, 4 + text.size()};
        }
        if (at(2, '.') && at(3, '\\')) {
            auto [text, unused] = next_component(p.substr(4), false);
            return Prefix{PrefixKind::device_ns, text, {}, 4 + text.size()};
        }
        auto [server, after] = next_component(p.substr(2), false);
        auto [share, unused] = next_component(after, false);
        // A server without a share is no prefix at all, so the whole path is then hashed as plain
        // components.
        if (!server.empty() && !share.empty())
            return Prefix{PrefixKind::unc, server, share, two_part_length(2, server, share)};
        return std::nullopt;
    }
    // A drive needs no separator after the colon: "C:x" has prefix "C:" and component "x".
    if (p.size() >= 2 && p[1] == ':' && is_ascii_alpha(p[0]))
        return Prefix{PrefixKind::disk, p.substr(0, 1), {}, 2};
    return std::nullopt;
}

void put_u64(std::string& out, uint64_t n) {
    for (int i = 0; i < 8; ++i) out += char((n >> (8 * i)) & 0xFF);
}

// The length before the text keeps server "ab" with share "c" apart from server "a" with share
// "bc".
void put_text(std::string& out, std::string_view s) {
    put_u64(out, s.size());
    out += s;
}

}  // namespace

std::string home_path_hash_bytes(std::string_view path) {
    std::string out;
    size_t prefix_len = 0;
    bool verbatim = false;
    if (auto prefix = parse_prefix(path)) {
        put_u64(out, static_cast<uint64_t>(prefix->kind));
        switch (prefix->kind) {
            case PrefixKind::disk:
            case PrefixKind::verbatim_disk: {
                char d = prefix->a[0];
                // Upper-casing makes "c:\x" and "C:\x" give the same bytes.
                out += ascii_upper(d);
                break;
            }
            case PrefixKind::verbatim_unc:
            case PrefixKind::unc:
                put_text(out, prefix->a);
                put_text(out, prefix->b);
                break;
            case PrefixKind::verbatim:
            case PrefixKind::device_ns:
                put_text(out, prefix->a);
                break;
        }
        prefix_len = prefix->length;
        // Device-namespace, UNC and disk paths are not verbatim: '/' also separates there and "."
        // components are skipped.
        verbatim = prefix->kind == PrefixKind::verbatim || prefix->kind == PrefixKind::verbatim_unc ||
                   prefix->kind == PrefixKind::verbatim_disk;
    }
    std::string_view rest = path.substr(prefix_len);
    auto sep = [&](char c) { return c == '\\' || (!verbatim && c == '/'); };
    // Components without their separators; the chunk word folds in their lengths so that
    // "a/bc" and "ab/c" differ.
    uint64_t chunk = 0;
    size_t start = 0;
    auto take = [&](size_t end) {
        std::string_view part = rest.substr(start, end - start);
        out += part;
        chunk += part.size();
        // Each length is added, then the word is rotated right by 2. For "a","bc": 1 rotates to
        // 0x4000000000000000, and adding 2 and rotating gives 0x9000000000000000. For "ab","c":
        // 0x8000000000000000, then 0x6000000000000000.
        chunk = (chunk >> 2) | (chunk << 62);
    };
    for (size_t i = 0; i < rest.size(); ++i) {
        if (!sep(rest[i])) continue;
        // Repeated separators make empty components that add nothing, so "a//b" gives the same
        // bytes as "a/b".
        if (i > start) take(i);
        start = i + 1;
        // A "." component right after a separator changes nothing (outside verbatim paths).
        if (!verbatim && start < rest.size() && rest[start] == '.' &&
            (start + 1 == rest.size() || sep(rest[start + 1])))
            start += 1;
    }
    // The final component has no separator after it, so it is taken here.
    if (start < rest.size()) take(rest.size());
    put_u64(out, chunk);
    return out;
}

namespace {

std::string hash_hex_of_home(std::string_view home) {
    uint64_t h = siphash13(0, 0, home_path_hash_bytes(home));
    char buf[17];
    // Zero-padded to exactly 16 digits, so the socket name built from it always has the same
    // length.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace

std::string home_hash_hex(const Env& env) {
    return hash_hex_of_home(home_dir(env));
}

std::string broker_socket_name(const Env& env) {
    return broker_socket_name_at(home_dir(env));
}

std::string broker_socket_name_at(std::string_view home) {
    return "vek-daemon-broker-" + hash_hex_of_home(home) + ".sock";
}

IoResult<LocalStream> connect_local(std::string_view name) {
    auto fd = platform::connect_local(name);
    if (!fd) return Err{fd.error()};
    return LocalStream(std::move(*fd));
}

IoResult<LocalListener> LocalListener::bind(std::string_view name) {
    auto fd = platform::listen_local(name);
    if (!fd) return Err{fd.error()};
    return LocalListener(std::move(*fd));
}

IoResult<LocalStream> LocalListener::accept() {
    auto fd = platform::accept_local(fd_.get());
    if (!fd) return Err{fd.error()};
    return LocalStream(std::move(*fd));
}

// write_frame's size check, single write and flush all apply; nothing is read back.
IoResult<Unit> send_hello(ByteSink& stream, Role role) {
    return write_frame(stream, hello_envelope(role));
}

}  // namespace quarn

#include "vek-store/src/nodeid.hpp"

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "vek-store/src/atomic.hpp"
#include "vek-store/src/perch.hpp"

namespace quarn {

std::string NodeKeyError::debug() const {
    switch (kind) {
        case Kind::Io:
            return "Io(" + debug_quote(text) + ")";
        case Kind::BadFormat:
            return "BadFormat";
    }
    return {};
}

std::optional<std::array<uint8_t, 32>> parse_hex32(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    std::array<uint8_t, 32> out{};
    size_t n = 0;
    if (decode_hex(text, HexPair::Radix, [&](uint8_t b) { out[n++] = b; })) return std::nullopt;
    return out;
}

std::string node_key_hex(const std::array<uint8_t, 32>& bytes) {
    return hex_lower(bytes);
}

namespace {

// The key in an existing node.key; a FIFO or device there is an error, never a wait.
Result<IdentityKey, NodeKeyError> load_existing(const IoResult<std::string>& text) {
    if (!text) return Err{NodeKeyError::io(text.error().display())};
    auto seed = parse_hex32(trim(*text));
    if (!seed) return Err{NodeKeyError::bad_format()};
    return IdentityKey::from_seed(*seed);
}

enum class Absence { Missing, InTheWay, AppearedMeanwhile };

// Why reading the key failed: nothing there, something in the way, or a key another process
// created between our read and this look.
Absence absence(const std::string& path, const IoErr& e) {
    if (!e.is_os(IoKind::NotFound)) return Absence::InTheWay;
    auto info = platform::lstat_path(path);
    if (!info) return info.error().is_os(IoKind::NotFound) ? Absence::Missing : Absence::InTheWay;
    // A dangling link also reads as not found; it is something in the way, not a missing key.
    return info->kind == NodeKind::Link ? Absence::InTheWay : Absence::AppearedMeanwhile;
}

}  // namespace

Result<IdentityKey, NodeKeyError> load_or_create_node_key(const std::string& path) {
    auto text = read_regular_text(path);
    // Only a key that is really absent is made anew; anything else in the way is reported, or a
    // node would silently change its identity.
    if (!text) {
        switch (absence(path, text.error())) {
            case Absence::Missing:
                break;
            case Absence::InTheWay:
                return load_existing(text);
            case Absence::AppearedMeanwhile:
                return load_existing(read_regular_text(path));
        }
    } else {
        return load_existing(text);
    }
    IdentityKey key = IdentityKey::generate();
    if (auto up = parent(path); up && !up->empty()) {
        if (auto made = create_dir_all(*up); !made) return Err{NodeKeyError::io(made.error().display())};
    }
    // The file holds a secret seed: only its owner may read it. It is created only where nothing
    // is yet: when another process made it first, its key is the node's, so that concurrent first
    // starts agree on one identity.
    auto w = write_new_durable(path, node_key_hex(key.seed()), 0600);
    if (!w && w.error().is_os(IoKind::AlreadyExists)) return load_existing(read_regular_text(path));
    if (!w) return Err{NodeKeyError::io(w.error().display())};
    return key;
}

Result<IdentityKey, NodeKeyError> load_or_create_default_node_key(const Env& env) {
    return load_or_create_node_key(node_key_path(env));
}

}  // namespace quarn

// The node's own identity key, kept as its seed in <home>/identity/node.key and created on the
// first load that finds it missing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/result.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {

struct NodeKeyError {
    enum class Kind {
        Io,         // reading, creating the folder or writing failed; `text` is the error's display
        BadFormat,  // node.key was read, but its trimmed text is not a key
    };
    Kind kind;
    std::string text;

    static NodeKeyError io(std::string t) { return {Kind::Io, std::move(t)}; }
    static NodeKeyError bad_format() { return {Kind::BadFormat, {}}; }
    // `Io("…")` or `BadFormat`.
    std::string debug() const;
    bool operator==(const NodeKeyError&) const = default;
};

// The 32 bytes of a 64-character ASCII text of hex pairs (either case; a pair may also be "+"
// and one digit); none for anything else.
std::optional<std::array<uint8_t, 32>> parse_hex32(std::string_view text);

// 64 lowercase hex digits.
std::string node_key_hex(const std::array<uint8_t, 32>& bytes);

// The key whose seed the file holds (surrounding white space tolerated; the file must be regular:
// a FIFO is an Io error, never a wait). A missing file (and only that: a dangling link is an Io
// error) makes a new key, written with its folders as 64 lowercase digits, durably and readable by
// the owner alone, and created exclusively: when another process created the file first, its key
// is returned instead. An existing file is never rewritten.
Result<IdentityKey, NodeKeyError> load_or_create_node_key(const std::string& path);
// load_or_create_node_key(node_key_path(env)); stops like home_dir when there is no home folder.
Result<IdentityKey, NodeKeyError> load_or_create_default_node_key(const Env& env);

}  // namespace quarn

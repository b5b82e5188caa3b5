// debug-pin and debug-mark-applied: preparing a lab node's home folder for debug rollouts. The pin
// merges a debug key into the node's release-keys.json and switches it to the debug channel; the
// mark records a version as applied in the node's release cache.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quarn {

// The keys file after pinning `key_text` under `key_id` into `existing`, the file's text (none when
// there is no file, which starts from {}): `keys` made an object (in place), the key set in it,
// `channel` set to "debug", `revoked` added as [] when missing. Every other member keeps its place
// and its value, numbers their text. Pretty, no final line break. A text that is not JSON, or not
// an object, gives the reading error: its keys and revocations must never be dropped by a rewrite.
Result<std::string, std::string> pin_debug_key(std::optional<std::string> existing, std::string_view key_id,
                                               std::string_view key_text);

}  // namespace quarn

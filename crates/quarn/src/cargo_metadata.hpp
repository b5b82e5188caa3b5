// Reading `cargo metadata` output: what the bin-name check and the workspace model both need.
#pragma once

#include "json/src/json.hpp"

namespace quarn {

// The array at `v`; an absent member or one of another type reads as empty, as cargo omits them.
const json::Array& array_or_empty(const json::Value* v);

// Whether a target's "kind" list names "bin".
bool target_is_bin(const json::Value& target);

}  // namespace quarn

// Reading `cargo metadata` output: what the bin-name check and the workspace model both need.
#pragma once

#include <span>

#include "json/src/document.hpp"

namespace quarn {

// The elements of the array at `n`; an absent member or one of another type reads as empty, as cargo
// omits them.
std::span<const json::Node> array_or_empty(const json::Node* n);

// Whether a target's "kind" list names "bin".
bool target_is_bin(const json::Node& target);

}  // namespace quarn

// Running `cargo metadata` and reading its output: what the bin-name check and the workspace model
// both need.
#pragma once

#include <span>
#include <string>

#include "base/env.hpp"
#include "base/process.hpp"
#include "json/src/document.hpp"

namespace quarn {

// The most cargo metadata's stdout may hold: a large workspace's metadata runs to tens of MiB.
inline constexpr size_t kCargoMetadataLimit = size_t{256} << 20;

// Runs `{program} metadata --no-deps --format-version 1` in `root` (program found on the PATH of
// `env` unless it holds a "/"), output captured with stdout bounded by kCargoMetadataLimit and
// stderr by the usual limit. A stream past its limit stops the run (exit 101) with "cargo metadata
// output exceeds {N} MiB".
Outcome run_cargo_metadata(const Env& env, std::string program, const std::string& root);

// "cargo metadata failed: {stderr}", the stderr decoded lossily with its control characters escaped:
// it is cargo's text, shown inside a line of ours.
std::string cargo_metadata_failed(const Outcome& o);

// The elements of the array at `n`; an absent member or one of another type reads as empty, as cargo
// omits them.
std::span<const json::Node> array_or_empty(const json::Node* n);

// Whether a target's "kind" list names "bin".
bool target_is_bin(const json::Node& target);

}  // namespace quarn

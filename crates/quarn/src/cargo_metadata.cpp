/*
 * Runs cargo metadata with its stdout bounded, stopping the run if any captured stream overflows.
 * It also formats cargo's failure text and reads target kinds, with an absent list treated as
 * empty.
 */
#include "quarn/src/cargo_metadata.hpp"

#include "base/text.hpp"

namespace quarn {

Outcome run_cargo_metadata(const Env& env, std::string program, const std::string& root) {
    Command cmd(std::move(program), {"metadata", "--no-deps", "--format-version", "1"});
    cmd.dir(root);
    cmd.out_limit = kCargoMetadataLimit;
    Outcome o = output(std::move(cmd), env);
    // This is checked before returning, so no caller ever parses a truncated document.
    stop_on_capture_overflow(o, "cargo metadata");
    return o;
}

std::string cargo_metadata_failed(const Outcome& o) {
    return "cargo metadata failed: " + escape_controls(lossy_utf8(o.err));
}

std::span<const json::Node> array_or_empty(const json::Node* n) {
    // A null pointer, meaning an absent member, gives an empty span.
    return n ? n->items() : std::span<const json::Node>();
}

bool target_is_bin(const json::Node& target) {
    for (const json::Node& kind : array_or_empty(target.find("kind")))
        if (kind.as_string() == "bin") return true;
    return false;
}

}  // namespace quarn

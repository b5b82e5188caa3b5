#include "quarn/src/cargo_metadata.hpp"

namespace quarn {

std::span<const json::Node> array_or_empty(const json::Node* n) {
    return n ? n->items() : std::span<const json::Node>();
}

bool target_is_bin(const json::Node& target) {
    for (const json::Node& kind : array_or_empty(target.find("kind")))
        if (kind.as_string() == "bin") return true;
    return false;
}

}  // namespace quarn

#include "quarn/src/cargo_metadata.hpp"

namespace quarn {

const json::Array& array_or_empty(const json::Value* v) {
    static const json::Array empty;
    const json::Array* a = v ? v->as_array() : nullptr;
    return a ? *a : empty;
}

bool target_is_bin(const json::Value& target) {
    for (const json::Value& kind : array_or_empty(target.find("kind"))) {
        const json::Text* s = kind.as_string();
        if (s && *s == "bin") return true;
    }
    return false;
}

}  // namespace quarn

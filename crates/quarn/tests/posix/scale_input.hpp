// Inputs of the growth guards: large texts made of one piece repeated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::testing {

// `piece` written `count` times, end to end.
inline std::string repeated(std::string_view piece, size_t count) {
    std::string s;
    s.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) s += piece;
    return s;
}

}  // namespace quarn::testing

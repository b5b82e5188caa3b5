// Views of text as the bytes it is made of, for the hash, signature and hex functions that take bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarn {

// The bytes of `s`, borrowed: valid as long as the text it views.
inline std::span<const uint8_t> byte_view(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace quarn

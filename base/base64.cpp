/*
 * Encodes bytes as padded base64 and decodes that text strictly back, both through the one
 * 64-symbol alphabet. Encoding indexes the alphabet directly. Decoding goes through a 256-entry
 * reverse table built from the alphabet at compile time. It packs six bits per symbol into an
 * accumulator, emits three bytes after every fourth symbol, and checks a padded last group on its
 * own.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace quarn {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// value[b] is b's index in kAlphabet, or -1 for any byte outside it, '=' included, so an '=' met
// before the final padding is reported as an invalid byte.
struct DecodeTable {
    std::array<int, 256> value{};
    constexpr DecodeTable() {
        for (auto& v : value) v = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
    }
};
constexpr DecodeTable kDecode;

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes give (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // 0, 1 or 2 bytes are left: one byte becomes two symbols and "==", two bytes become three
    // symbols and '='.
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<std::string, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return Err{"base64 length " + std::to_string(text.size()) + " is not a multiple of 4"};
    size_t pad = 0;
    // Only the last two characters are looked at for padding; every '=' earlier is decoded as a
    // symbol and fails there.
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const size_t symbols = text.size() - pad;
    uint32_t acc = 0;
    for (size_t i = 0; i < symbols; ++i) {
        int v = kDecode.value[static_cast<unsigned char>(text[i])];
        if (v < 0)
            return Err{"invalid base64 byte " + std::to_string(uint8_t(text[i])) + " at offset " +
                       std::to_string(i)};
        acc = acc << 6 | uint32_t(v);
        // After each fourth symbol acc holds exactly 24 bits, split high byte first, then reset
        // for the next group.
        if (i % 4 == 3) {
            out += char(acc >> 16);
            out += char((acc >> 8) & 0xFF);
            out += char(acc & 0xFF);
            acc = 0;
        }
    }
    // The last group holds 2 symbols (one byte, 4 unused bits) or 3 symbols (two bytes, 2 unused bits).
    if (pad == 2) {
        // Two symbols leave 12 bits: with "QQ==", acc = 16 << 6 | 16 = 0x410, the low 4 bits are
        // 0, and acc >> 4 = 0x41 is the byte.
        if (acc & 0xF) return Err{std::string("base64 text has non-zero unused bits")};
        out += char(acc >> 4);
    } else if (pad == 1) {
        if (acc & 0x3) return Err{std::string("base64 text has non-zero unused bits")};
        // Three symbols leave 18 bits: two bytes at acc >> 10 and (acc >> 2) & 0xFF, and the low 2
        // bits must be zero.
        out += char(acc >> 10);
        out += char((acc >> 2) & 0xFF);
    }
    return out;
}

}  // namespace quarn

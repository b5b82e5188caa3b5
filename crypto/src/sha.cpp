#include "crypto/src/sha.hpp"

#include <openssl/evp.h>

#include "base/stop.hpp"

namespace quarn::crypto {
namespace {

template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data) {
    std::array<uint8_t, N> out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
        stop("digest computation failed");
    }
    return out;
}

std::span<const uint8_t> bytes(std::string_view s) {
    return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
    return digest<32>(EVP_sha256(), data);
}
Sha256Digest sha256(std::string_view data) {
    return sha256(bytes(data));
}
Sha512Digest sha512(std::span<const uint8_t> data) {
    return digest<64>(EVP_sha512(), data);
}
Sha512Digest sha512(std::string_view data) {
    return sha512(bytes(data));
}

}  // namespace quarn::crypto

/*
 * Computes SHA-256 and SHA-512 digests through OpenSSL's EVP interface, either in one call or, for
 * SHA-256, piece by piece with Sha256Stream. A failing library call, or a digest of an unexpected
 * length, stops the run through stop() instead of returning a result. A stream's constructor sets
 * up its context, update feeds it any number of pieces, and finish returns the digest.
 */
#include "crypto/src/sha.hpp"

#include <openssl/evp.h>

#include "base/bytes.hpp"
#include "base/stop.hpp"

namespace quarn::crypto {
namespace {

template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data) {
    std::array<uint8_t, N> out{};
    unsigned int len = 0;
    // Checking len against N means a short digest is never handed back with its zero-filled tail.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
        stop("digest computation failed");
    }
    return out;
}

}  // namespace

Sha256Digest sha256(std::span<const uint8_t> data) {
    return digest<32>(EVP_sha256(), data);
}
Sha256Digest sha256(std::string_view data) {
    return sha256(byte_view(data));
}
Sha512Digest sha512(std::span<const uint8_t> data) {
    return digest<64>(EVP_sha512(), data);
}
Sha512Digest sha512(std::string_view data) {
    return sha512(byte_view(data));
}

struct Sha256Stream::Engine {
    // EVP_MD_CTX_free is the deleter, so the context is freed when the stream is destroyed.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : engine_(std::make_unique<Engine>()) {
    if (!engine_->ctx || EVP_DigestInit_ex(engine_->ctx.get(), EVP_sha256(), nullptr) != 1)
        stop("digest computation failed");
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const uint8_t> piece) {
    if (EVP_DigestUpdate(engine_->ctx.get(), piece.data(), piece.size()) != 1)
        stop("digest computation failed");
}

void Sha256Stream::update(std::string_view piece) {
    update(byte_view(piece));
}

Sha256Digest Sha256Stream::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(engine_->ctx.get(), out.data(), &len) != 1 || len != out.size())
        stop("digest computation failed");
    return out;
}

}  // namespace quarn::crypto

#include "crypto/src/ed25519.hpp"

#include <openssl/evp.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "base/bytes.hpp"
#include "base/stop.hpp"

namespace quarn::crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The library failing on a 32-byte seed means it is broken (out of memory, provider missing);
// there is no sound result to return.
[[noreturn]] void library_failed(const char* what) {
    stop(std::string("ed25519: ") + what + " failed");
}

Pkey private_key(const Ed25519Seed& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key) library_failed("loading the seed");
    return key;
}

// Arithmetic modulo p = 2^255 - 19 in five 51-bit limbs, for the point test only: public data, so
// variable time is fine. Limbs stay below 2^52 between operations, so no product overflows 128 bits.
struct Fe {
    uint64_t l[5];
};
__extension__ typedef unsigned __int128 u128;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

Fe fe_from_bytes(const std::array<uint8_t, 32>& b) {
    uint64_t w[4];
    std::memcpy(w, b.data(), 32);  // little-endian, as the encoding
    static_assert(std::endian::native == std::endian::little);
    return Fe{{w[0] & kMask51, ((w[0] >> 51) | (w[1] << 13)) & kMask51,
               ((w[1] >> 38) | (w[2] << 26)) & kMask51, ((w[2] >> 25) | (w[3] << 39)) & kMask51,
               (w[3] >> 12) & kMask51}};
}

// Limbs of at most 51 bits from five sums of products, the carry out of the top folded back in.
inline Fe fe_carry(u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
    Fe r;
    t1 += static_cast<uint64_t>(t0 >> 51);
    r.l[0] = static_cast<uint64_t>(t0) & kMask51;
    t2 += static_cast<uint64_t>(t1 >> 51);
    r.l[1] = static_cast<uint64_t>(t1) & kMask51;
    t3 += static_cast<uint64_t>(t2 >> 51);
    r.l[2] = static_cast<uint64_t>(t2) & kMask51;
    t4 += static_cast<uint64_t>(t3 >> 51);
    r.l[3] = static_cast<uint64_t>(t3) & kMask51;
    // 2^255 = 19 (mod p)
    const u128 low = r.l[0] + (t4 >> 51) * 19;
    r.l[4] = static_cast<uint64_t>(t4) & kMask51;
    r.l[0] = static_cast<uint64_t>(low) & kMask51;
    r.l[1] += static_cast<uint64_t>(low >> 51);
    return r;
}

inline Fe fe_mul(const Fe& a, const Fe& b) {
    const uint64_t* x = a.l;
    const uint64_t* y = b.l;
    const uint64_t y1 = y[1] * 19, y2 = y[2] * 19, y3 = y[3] * 19, y4 = y[4] * 19;
    return fe_carry(
        u128(x[0]) * y[0] + u128(x[1]) * y4 + u128(x[2]) * y3 + u128(x[3]) * y2 + u128(x[4]) * y1,
        u128(x[0]) * y[1] + u128(x[1]) * y[0] + u128(x[2]) * y4 + u128(x[3]) * y3 + u128(x[4]) * y2,
        u128(x[0]) * y[2] + u128(x[1]) * y[1] + u128(x[2]) * y[0] + u128(x[3]) * y4 + u128(x[4]) * y3,
        u128(x[0]) * y[3] + u128(x[1]) * y[2] + u128(x[2]) * y[1] + u128(x[3]) * y[0] + u128(x[4]) * y4,
        u128(x[0]) * y[4] + u128(x[1]) * y[3] + u128(x[2]) * y[2] + u128(x[3]) * y[1] + u128(x[4]) * y[0]);
}

// a^(2^times): a square has 15 distinct products where a product has 25.
inline Fe fe_sq(Fe a, int times = 1) {
    for (int i = 0; i < times; ++i) {
        const uint64_t* x = a.l;
        const uint64_t d0 = x[0] * 2, d1 = x[1] * 2, d2 = x[2] * 2, d3 = x[3] * 2;
        const uint64_t n3 = x[3] * 19, n4 = x[4] * 19;  // below 2^57: each product is 64 by 64 bits
        a = fe_carry(u128(x[0]) * x[0] + u128(d1) * n4 + u128(d2) * n3,
                     u128(d0) * x[1] + u128(d2) * n4 + u128(x[3]) * n3,
                     u128(d0) * x[2] + u128(x[1]) * x[1] + u128(d3) * n4,
                     u128(d0) * x[3] + u128(d1) * x[2] + u128(x[4]) * n4,
                     u128(d0) * x[4] + u128(d1) * x[3] + u128(x[2]) * x[2]);
    }
    return a;
}

Fe fe_add(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i) r.l[i] = a.l[i] + b.l[i];
    return r;
}

// a - b, with 2p added so that no limb goes below zero.
Fe fe_sub(const Fe& a, const Fe& b) {
    constexpr uint64_t kTwoP0 = 0xFFFFFFFFFFFDA, kTwoPi = 0xFFFFFFFFFFFFE;
    Fe r;
    r.l[0] = a.l[0] + kTwoP0 - b.l[0];
    for (int i = 1; i < 5; ++i) r.l[i] = a.l[i] + kTwoPi - b.l[i];
    return fe_carry(r.l[0], r.l[1], r.l[2], r.l[3], r.l[4]);
}

// The unique representative below p.
Fe fe_canonical(Fe r) {
    // Two rounds bring every limb below 2^51 and so the value below 2^255.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            r.l[i + 1] += r.l[i] >> 51;
            r.l[i] &= kMask51;
        }
        r.l[0] += 19 * (r.l[4] >> 51);
        r.l[4] &= kMask51;
    }
    // r >= p exactly when r + 19 reaches 2^255; then r - p = r + 19 - 2^255.
    uint64_t c = (r.l[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i) c = (r.l[i] + c) >> 51;
    r.l[0] += 19 * c;
    for (int i = 0; i < 4; ++i) {
        r.l[i + 1] += r.l[i] >> 51;
        r.l[i] &= kMask51;
    }
    r.l[4] &= kMask51;
    return r;
}

bool fe_equals_small(const Fe& a, uint64_t n) {
    const Fe c = fe_canonical(a);
    return c.l[0] == n && c.l[1] == 0 && c.l[2] == 0 && c.l[3] == 0 && c.l[4] == 0;
}

// z^((p - 1) / 2): 1 for a nonzero square, p - 1 for a non-square, 0 for zero. The exponent is
// 2^254 - 10 = (2^250 - 1) * 2^4 + 6, and z^(2^250 - 1) has the short chain of field inversion.
Fe fe_euler(const Fe& z) {
    const Fe z2 = fe_sq(z);
    const Fe z9 = fe_mul(fe_sq(z2, 2), z);
    const Fe z11 = fe_mul(z9, z2);
    const Fe e5 = fe_mul(fe_sq(z11), z9);  // z^(2^5 - 1)
    const Fe e10 = fe_mul(fe_sq(e5, 5), e5);
    const Fe e20 = fe_mul(fe_sq(e10, 10), e10);
    const Fe e40 = fe_mul(fe_sq(e20, 20), e20);
    const Fe e50 = fe_mul(fe_sq(e40, 10), e10);
    const Fe e100 = fe_mul(fe_sq(e50, 50), e50);
    const Fe e200 = fe_mul(fe_sq(e100, 100), e100);
    const Fe e250 = fe_mul(fe_sq(e200, 50), e50);
    const Fe z6 = fe_sq(fe_mul(z2, z));
    return fe_mul(fe_sq(e250, 4), z6);
}

}  // namespace

Ed25519PublicKey ed25519_public_from_seed(const Ed25519Seed& seed) {
    Pkey key = private_key(seed);
    Ed25519PublicKey out{};
    size_t len = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
        library_failed("deriving the public key");
    }
    return out;
}

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::span<const uint8_t> message) {
    Pkey key = private_key(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) library_failed("allocating a signing context");
    // Pure Ed25519 hashes internally: the digest argument must be null.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) library_failed("signing");
    Ed25519Signature sig{};
    size_t len = sig.size();
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
        len != sig.size()) {
        library_failed("signing");
    }
    return sig;
}

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
    return ed25519_sign(seed, byte_view(message));
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& sig) {
    // This library's verifier is the plain variant wanted here: it refuses S >= L, compares the
    // recomputed R with the given bytes and makes no small-order test. Any error is a refusal.
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!pkey) return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) library_failed("allocating a verification context");
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& sig) {
    return ed25519_verify(key, byte_view(message), sig);
}

bool ed25519_point_decodes(const Ed25519PublicKey& key) {
    // The library loads any 32 bytes as a key, so whether they name a point is decided here. On the
    // curve -x^2 + y^2 = 1 + d x^2 y^2, x^2 = (y^2 - 1) / (d y^2 + 1); a y gives a point exactly when
    // that is a square mod p. Being a square is multiplicative, so (u/v) is one exactly when u*v is,
    // which saves the inversion; the denominator is never zero (d is not a square). The sign bit of
    // x does not decide whether a point exists, and a y of p or more is taken modulo p.
    static const Fe d = fe_from_bytes({0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                                       0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                                       0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52});
    const Fe one{{1, 0, 0, 0, 0}};
    const Fe y = fe_from_bytes(key);  // the top bit is dropped by the limb split
    const Fe y2 = fe_sq(y);
    const Fe u = fe_sub(y2, one);
    const Fe v = fe_add(fe_mul(d, y2), one);
    const Fe w = fe_mul(u, v);
    const Fe e = fe_euler(w);
    return fe_equals_small(e, 1) || fe_equals_small(e, 0);
}

}  // namespace quarn::crypto

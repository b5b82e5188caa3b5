#include "crypto/src/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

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
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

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

Bn bn_new() {
    Bn b(BN_new());
    if (!b) library_failed("allocating a number");
    return b;
}

Bn bn_dec(const char* decimal) {
    BIGNUM* b = nullptr;
    if (BN_dec2bn(&b, decimal) == 0) library_failed("reading a constant");
    return Bn(b);
}

// The field prime, the curve constant d = -121665/121666 and the Euler exponent (p - 1) / 2.
struct Curve {
    Bn p = bn_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
    Bn d = bn_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
    Bn half = bn_dec("28948022309329048855892746252171976963317496166410141009864396001978282409974");
};

const Curve& curve() {
    static const Curve c;
    return c;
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
    // that is a square mod p. The Legendre symbol is multiplicative, so (u/v) is a square exactly when
    // u*v is, which saves the inversion. The denominator is never zero (d is not a square).
    // The data is public: variable time is fine.
    const Curve& c = curve();
    BnCtx ctx(BN_CTX_new());
    if (!ctx) library_failed("allocating a number context");
    std::array<uint8_t, 32> le = key;
    le[31] &= 0x7F;  // the sign of x does not decide whether a point exists
    Bn y(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
    if (!y) library_failed("reading a point");
    Bn y2 = bn_new(), u = bn_new(), v = bn_new(), w = bn_new(), r = bn_new();
    bool ok = BN_nnmod(y.get(), y.get(), c.p.get(), ctx.get()) == 1 &&
              BN_mod_sqr(y2.get(), y.get(), c.p.get(), ctx.get()) == 1 &&
              BN_mod_sub(u.get(), y2.get(), BN_value_one(), c.p.get(), ctx.get()) == 1 &&
              BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx.get()) == 1 &&
              BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx.get()) == 1 &&
              BN_mod_mul(w.get(), u.get(), v.get(), c.p.get(), ctx.get()) == 1;
    if (!ok) library_failed("decoding a point");
    if (BN_is_zero(w.get())) return true;  // y = +-1: x = 0
    if (BN_mod_exp(r.get(), w.get(), c.half.get(), c.p.get(), ctx.get()) != 1)
        library_failed("decoding a point");
    return BN_is_one(r.get());
}

}  // namespace quarn::crypto

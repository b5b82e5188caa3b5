/*
 * Checks Ed25519 key derivation, signing, verification and point decoding against fixed hex
 * vectors, and SHA digests against known values. Small helpers turn hex text into byte arrays. The
 * point-decoding test is also compared, over about sixteen hundred inputs, with a separate
 * computation on OpenSSL big numbers that takes none of the decoder's field code.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "crypto/src/ed25519.hpp"
#include "crypto/src/sha.hpp"

namespace quarn::crypto {
namespace {

// Reads two characters per byte with std::stoi in base 16, so "9d" gives 157.
std::vector<uint8_t> unhex(std::string_view h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A wrong length is reported as a test failure naming the text, but an array is still returned:
// short input leaves the last bytes zero, and long input is cut to N.
template <size_t N>
std::array<uint8_t, N> arr(std::string_view h) {
    auto v = unhex(h);
    EXPECT_EQ(v.size(), N) << h;
    std::array<uint8_t, N> a{};
    std::copy_n(v.begin(), std::min(N, v.size()), a.begin());
    return a;
}

Ed25519Seed seed_00_to_1f() {
    Ed25519Seed s{};
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
    return s;
}

TEST(Ed25519, Rfc8032Test1FromSeed) {
    auto seed = arr<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    auto pub = ed25519_public_from_seed(seed);
    EXPECT_EQ(hex_lower(pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Signs the empty message, so the key and the signature are both checked against fixed values.
    auto sig = ed25519_sign(seed, std::string_view());
    EXPECT_EQ(
        hex_lower(sig),
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd2"
        "5bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519_verify(pub, std::string_view(), sig));
}

TEST(Ed25519, SignIsDeterministicAndBindsTheMessage) {
    auto seed = seed_00_to_1f();
    auto a = ed25519_sign(seed, "quarn test message");
    EXPECT_EQ(a, ed25519_sign(seed, "quarn test message"));
    auto pub = ed25519_public_from_seed(seed);
    EXPECT_TRUE(ed25519_verify(pub, "quarn test message", a));
    // Only the last letter differs, which must be enough to reject the signature.
    EXPECT_FALSE(ed25519_verify(pub, "quarn test messagf", a));
    auto other = seed;
    // Flipping one bit of the seed gives a different key, which must not accept a signature made
    // with the first one.
    other[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(ed25519_public_from_seed(other), "quarn test message", a));
}

// Rows that tell the plain variant from stricter and looser ones: canonical S required, small-order
// keys and R accepted, non-canonical key encodings decoded leniently, R compared as bytes.
TEST(Ed25519, VerifiesThePlainVariant) {
    const std::string normal_key = "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";
    const std::string normal_sig =
        "864162ba7131093a400bcb2b7224175beaf7e706332c0559c04ca56883f14360"
        "724d13f6a83c124ba2b5a5b0834ca937c8b6653e9ea8689e8fcbb5dee5f9d001";
    const std::string small_sig =
        "5866666666666666666666666666666666666666666666666666666666666666"
        "0100000000000000000000000000000000000000000000000000000000000000";
    const std::string msg = "quarn test message";
    struct Case {
        const char* name;
        std::string key, sig, msg;
        bool accept;
    } cases[] = {
        {"normal", normal_key, normal_sig, msg, true},
        {"S plus L", normal_key,
         "864162ba7131093a400bcb2b7224175beaf7e706332c0559c04ca56883f14360"
         "5f210953c39f24a378529d536246884cc8b6653e9ea8689e8fcbb5dee5f9d011",
         msg, false},
        {"identity key", "0100000000000000000000000000000000000000000000000000000000000000", small_sig, msg,
         true},
        {"order-8 key", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", small_sig,
         msg + "19", true},
        {"identity R", normal_key,
         "0100000000000000000000000000000000000000000000000000000000000000"
         "c1db526222aebbb54a6c23fe5b30c5b1382e52980de76b599bdbc2191df9370d",
         msg, true},
        {"key y = p+1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", small_sig, msg,
         true},
        {"key x = 0 with sign bit", "0100000000000000000000000000000000000000000000000000000000000080",
         small_sig, msg, true},
        {"R written as y = p+1", normal_key,
         "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"
         "492c73623138b80578eb0ecceb5a7935b27741b9f30ddade361873455487ec0a",
         msg, false},
        {"key not a point", "0200000000000000000000000000000000000000000000000000000000000000", normal_sig,
         msg, false},
    };
    // Without this check, a wrong normal_key would make the rows built on it test something other
    // than what their names say.
    EXPECT_EQ(hex_lower(ed25519_public_from_seed(seed_00_to_1f())), normal_key);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is traced by name, so a failure shows which variant rule broke.
        EXPECT_EQ(ed25519_verify(arr<32>(c.key), c.msg, arr<64>(c.sig)), c.accept);
    }
}

TEST(Ed25519, PointDecodingIsLax) {
    // y = 0..18 worked out with the RFC 8032 decoder (square root, then the check), ignoring only its
    // "x = 0 with the sign bit set" refusal.
    const std::string small_y = "1101111001100011101";
    // Builds a 32-byte little-endian encoding of y, or of p + y, with the sign bit optionally set.
    // For example, y = 5 with plus_p gives 0xFF bytes with byte 0 = 0xF2 and byte 31 = 0x7F.
    auto encode = [](unsigned y, bool plus_p, bool sign) {
        Ed25519PublicKey k{};
        if (plus_p) {
            // p + y = 2^255 - 19 + y, below 2^255 for y <= 18
            k.fill(0xFF);
            // 0x7F keeps bit 255 clear, so the sign bit set below is the only thing in that
            // position.
            k[31] = 0x7F;
            k[0] = static_cast<uint8_t>(0xED + y);
        } else {
            k[0] = static_cast<uint8_t>(y);
        }
        if (sign) k[31] |= 0x80;
        return k;
    };
    // 19 values of y, each in 4 encodings, give 76 cases. All four encodings of one y share a
    // single expectation, so the form written as p + y and the sign bit must not change whether a
    // point decodes.
    for (unsigned y = 0; y < small_y.size(); ++y) {
        for (bool plus_p : {false, true}) {
            for (bool sign : {false, true}) {
                SCOPED_TRACE("y=" + std::to_string(y) + (plus_p ? " + p" : "") + (sign ? " sign" : ""));
                EXPECT_EQ(ed25519_point_decodes(encode(y, plus_p, sign)), small_y[y] == '1');
            }
        }
    }
    // SHA-256 of "point {i}" as encodings, judged by the same independent decoder.
    const std::string hashed = "110011011011101110000010";
    for (size_t i = 0; i < hashed.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        // A SHA-256 digest and a public key are both 32-byte arrays, so the digest is passed in
        // directly as an encoding.
        EXPECT_EQ(ed25519_point_decodes(sha256("point " + std::to_string(i))), hashed[i] == '1');
    }
    // The order-8 key from the verification rows must decode as well.
    EXPECT_TRUE(
        ed25519_point_decodes(arr<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05")));
}

// The same question answered with general big numbers: is (y^2 - 1)(d y^2 + 1) zero or a square mod p
// (Euler's criterion)? The point test's own field arithmetic is checked against it on inputs that
// reach every limb boundary: random bytes, runs of 0xFF and 0x00, and values at and above p.
bool point_decodes_by_big_numbers(const Ed25519PublicKey& key) {
    // With a null pointer, BN_dec2bn allocates the BIGNUM it fills.
    auto dec = [](const char* text) {
        BIGNUM* b = nullptr;
        BN_dec2bn(&b, text);
        return b;
    };
    BIGNUM* p = dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
    BIGNUM* d = dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
    BIGNUM* half = dec("28948022309329048855892746252171976963317496166410141009864396001978282409974");
    BN_CTX* ctx = BN_CTX_new();
    Ed25519PublicKey le = key;
    // Clearing the sign bit leaves y; a value at or above p is reduced by the modular operations
    // below, so p + 1 behaves as 1.
    le[31] &= 0x7F;
    BIGNUM* y = BN_lebin2bn(le.data(), 32, nullptr);
    BIGNUM *y2 = BN_new(), *u = BN_new(), *v = BN_new(), *w = BN_new(), *r = BN_new();
    // y2 = y², u = y² − 1, v = d·y² + 1 and w = u·v, all mod p.
    BN_mod_sqr(y2, y, p, ctx);
    BN_mod_sub(u, y2, BN_value_one(), p, ctx);
    BN_mod_mul(v, d, y2, p, ctx);
    BN_mod_add(v, v, BN_value_one(), p, ctx);
    BN_mod_mul(w, u, v, p, ctx);
    // By Euler's criterion, r is 1 exactly when w is a nonzero square.
    BN_mod_exp(r, w, half, p, ctx);
    // w = 0 counts as decodable; for example y = 1 makes u zero.
    const bool square = BN_is_zero(w) || BN_is_one(r);
    // Frees all nine numbers, including the constants parsed above.
    for (BIGNUM* b : {p, d, half, y, y2, u, v, w, r}) BN_free(b);
    BN_CTX_free(ctx);
    return square;
}

TEST(Ed25519, PointTestAgreesWithBigNumbers) {
    std::vector<Ed25519PublicKey> keys;
    // 1500 pseudo-random encodings spread over every byte.
    for (int i = 0; i < 1500; ++i) keys.push_back(sha256("limbs " + std::to_string(i)));
    // For n from 0 to 32, ones has its low n bytes set to 0xFF and the rest 0, and zeros is the
    // reverse. This moves the boundary between runs across every byte position.
    for (int n = 0; n <= 32; ++n) {
        Ed25519PublicKey ones{}, zeros{};
        ones.fill(0);
        zeros.fill(0xFF);
        for (int i = 0; i < n; ++i) {
            ones[i] = 0xFF;
            zeros[i] = 0;
        }
        keys.push_back(ones);
        keys.push_back(zeros);
    }
    for (int k = 0; k < 40; ++k) {  // p + k - 20: around p, the largest canonical values and above
        Ed25519PublicKey v{};
        v.fill(0xFF);
        v[31] = 0x7F;
        // Only byte 0 varies, so these keys differ from p only in the lowest byte.
        v[0] = static_cast<uint8_t>(0xED + k - 20);
        keys.push_back(v);
    }
    // There are 1500 + 66 + 40 = 1606 keys, so the bounds below need between 601 and 1005 squares.
    int squares = 0;
    for (const auto& key : keys) {
        SCOPED_TRACE(hex_lower(key));
        const bool expected = point_decodes_by_big_numbers(key);
        squares += expected ? 1 : 0;
        // ASSERT stops at the first disagreement instead of reporting the same fault hundreds of
        // times.
        ASSERT_EQ(ed25519_point_decodes(key), expected);
    }
    EXPECT_GT(squares, 600);  // both answers are well exercised
    EXPECT_LT(squares, static_cast<int>(keys.size()) - 600);
}

TEST(Ed25519, EveryDerivedKeyDecodes) {
    // 64 seeds, each filled with one repeated byte; every public key derived from them must pass
    // the decoder.
    for (uint8_t i = 0; i < 64; ++i) {
        Ed25519Seed s{};
        s.fill(i);
        SCOPED_TRACE(static_cast<int>(i));
        EXPECT_TRUE(ed25519_point_decodes(ed25519_public_from_seed(s)));
    }
}

TEST(Sha, KnownDigests) {
    // The empty input must hash correctly too, not only non-empty text.
    EXPECT_EQ(hex_lower(sha256(std::string_view())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // FIPS 180-2 C.1
    EXPECT_EQ(
        hex_lower(sha512("abc")),
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
        "454d4423643ce80e2a9ac94fa54ca49f");
    // 0x61 is 'a', so the span overload and the string_view overload must give the same digest.
    const uint8_t one = 0x61;
    EXPECT_EQ(sha256(std::span(&one, 1)), sha256("a"));
}

}  // namespace
}  // namespace quarn::crypto

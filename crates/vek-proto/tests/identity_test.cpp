/*
 * Tests the strict hex decoder, derivation and signing against fixed seed, key and signature
 * vectors, determinism and freshness of keys, the order in which from_hex reports errors, and
 * round trips of public keys through hex in either letter case. These include encodings that only
 * decode.
 */
#include "vek-proto/src/identity.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "crypto/src/ed25519.hpp"

namespace quarn {
namespace {

// Decodes a hex literal into a fixed array; a bad literal records a failure but still returns a
// zero-filled array, with copy_n capped by min, so the calling test keeps running.
template <size_t N>
std::array<uint8_t, N> arr(std::string_view hex) {
    auto v = hex_decode(hex);
    EXPECT_TRUE(v.ok() && v->size() == N) << hex;
    std::array<uint8_t, N> a{};
    if (v.ok()) std::copy_n(v->begin(), std::min(N, v->size()), a.begin());
    return a;
}

// bad_hex leaves expected and got at 0, and the defaulted operator== compares every field, so
// results must match this exactly.
const IdentityError kBadHex = IdentityError::bad_hex();

// Empty input is valid and gives no bytes; a multi-byte non-ASCII character of even total length
// is rejected by the digit check, not by length.
TEST(Hex, DecodesStrictly) {
    struct Case {
        const char* in;
        std::optional<std::vector<uint8_t>> want;  // none: BadHex
    } cases[] = {
        {"00ABff", std::vector<uint8_t>{0, 171, 255}},
        {"", std::vector<uint8_t>{}},
        {"0aF9", std::vector<uint8_t>{0x0a, 0xf9}},
        {"abc", std::nullopt},  // odd length
        {"0g", std::nullopt},
        {"+f", std::nullopt},  // no sign
        {" 0", std::nullopt},  // no white space
        {"0 ", std::nullopt},
        {"00\xc3\xa9", std::nullopt},
        {"zz0", std::nullopt},  // odd length is reported before any digit
    };
    for (const auto& c : cases) {
        // debug_quote keeps the trace readable for the non-ASCII input.
        SCOPED_TRACE(debug_quote(c.in));
        auto got = hex_decode(c.in);
        if (c.want) {
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), kBadHex);
        }
    }
}

// RFC 8032 section 7.1 TEST 1 to 3: seed, public key, message, signature.
TEST(IdentityKey, Rfc8032Vectors) {
    struct Case {
        const char *name, *seed, *pub, *msg, *sig;
    } cases[] = {
        {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25"
         "bf5f0595bbe24655141438e7a100b"},
        {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387"
         "b2eaeb4302aeeb00d291612bb0c00"},
        {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7"
         "c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = IdentityKey::from_seed(arr<32>(c.seed));
        EXPECT_EQ(key.public_key().to_hex(), c.pub);
        // The seed comes back unchanged, compared as lowercase hex.
        EXPECT_EQ(hex_lower(key.seed()), c.seed);
        // The first vector's message is empty, which decodes to an empty vector and signs the
        // empty message.
        auto msg = hex_decode(c.msg);
        ASSERT_TRUE(msg.ok());
        EXPECT_EQ(hex_lower(key.sign(*msg)), c.sig);
    }
}

TEST(IdentityKey, SameSeedSameKeyAndSignatures) {
    std::array<uint8_t, 32> seed{};
    // A fixed seed with every byte 7; any 32-byte value is a valid seed.
    seed.fill(7);
    auto a = IdentityKey::from_seed(seed);
    auto b = IdentityKey::from_seed(seed);
    EXPECT_EQ(a.public_key(), b.public_key());
    // Signing is deterministic, so two keys from one seed give identical signatures.
    EXPECT_EQ(a.sign("release"), b.sign("release"));
    auto empty = a.sign(std::string_view());
    // The signature of the empty message must also verify.
    EXPECT_TRUE(crypto::ed25519_verify(a.public_key().to_bytes(), std::string_view(), empty));
}

TEST(IdentityKey, GenerateGivesFreshUsableKeys) {
    auto a = IdentityKey::generate();
    auto b = IdentityKey::generate();
    // The two generated seeds are expected to differ, since each comes from the random source.
    EXPECT_NE(a.seed(), b.seed());
    EXPECT_NE(a.public_key(), b.public_key());
    // Deriving again from the stored seed must give the same public key, so generate keeps seed
    // and key consistent.
    EXPECT_EQ(IdentityKey::from_seed(a.seed()).public_key(), a.public_key());
    EXPECT_TRUE(crypto::ed25519_verify(a.public_key().to_bytes(), "m", a.sign("m")));
}

// Lengths: 62 digits give 31 bytes and 66 give 33, both BadLength; 63 is odd, so BadHex wins
// before length. A bad digit in 64 is BadHex. Empty decodes to zero bytes and is BadLength 0. The
// last row has the right length but fails decoding.
TEST(IdentityPublicKey, FromHexChecksInOrder) {
    const std::string digits62(62, 'a');
    struct Case {
        const char* name;
        std::string in;
        IdentityError want;
    } cases[] = {
        {"62 digits", digits62, IdentityError::bad_length(31)},
        {"66 digits", digits62 + "abcd", IdentityError::bad_length(33)},
        {"63 digits", digits62 + "a", kBadHex},
        {"64 with a bad digit", digits62 + "ag", kBadHex},
        {"empty", "", IdentityError::bad_length(0)},
        {"not a point", "0200000000000000000000000000000000000000000000000000000000000000",
         IdentityError::bad_key()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = IdentityPublicKey::from_hex(c.in);
        ASSERT_FALSE(got.ok());
        // Printing debug() on a mismatch shows which kind and counts were returned.
        EXPECT_EQ(got.error(), c.want) << got.error().debug();
    }
    EXPECT_EQ(IdentityError::bad_length(31).debug(), "BadLength { expected: 32, got: 31 }");
}

TEST(IdentityPublicKey, RoundTripsAndAcceptsWeakPoints) {
    auto key =
        IdentityKey::from_seed(arr<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    std::string hex = key.public_key().to_hex();
    EXPECT_EQ(hex, "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8");
    std::string upper = hex;
    // The cast to unsigned char keeps toupper defined for every char value.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Both cases must decode to the same key, and to_hex always gives lowercase.
    for (const auto& text : {hex, upper}) {
        SCOPED_TRACE(text);
        auto back = IdentityPublicKey::from_hex(text);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, key.public_key());
        EXPECT_EQ(back->to_hex(), hex);
    }
    // Small-order and non-canonical encodings are points; nothing beyond decoding is checked.
    for (const char* weak : {"0100000000000000000000000000000000000000000000000000000000000000",
                             "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
                             "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                             "0100000000000000000000000000000000000000000000000000000000000080"}) {
        SCOPED_TRACE(weak);
        auto k = IdentityPublicKey::from_hex(weak);
        ASSERT_TRUE(k.ok());
        // to_hex returns the input exactly, so the accepted bytes are kept as given and not
        // re-encoded.
        EXPECT_EQ(k->to_hex(), weak);
        // from_bytes accepts the same bytes, so the hex and byte paths agree.
        EXPECT_TRUE(IdentityPublicKey::from_bytes(k->to_bytes()).ok());
    }
}

}  // namespace
}  // namespace quarn

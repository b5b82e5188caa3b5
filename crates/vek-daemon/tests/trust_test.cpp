#include "vek-daemon/src/trust.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/text.hpp"
#include "crypto/src/ed25519.hpp"

namespace quarn {
namespace {

using VE = VerifyError;

crypto::Ed25519Seed seed_of(uint8_t fill) {
    crypto::Ed25519Seed s{};
    s.fill(fill);
    return s;
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(VerifyError, DisplayAndDebugTexts) {
    using namespace std::string_literals;
    struct Case {
        VerifyError e;
        std::string display;
        std::string debug;
    } cases[] = {
        {VE::Malformed{"hex length 127 is odd"}, "malformed release: hex length 127 is odd",
         "Malformed(\"hex length 127 is odd\")"},
        {VE::UnknownKey{"rel-x"}, "unknown signing key id rel-x", "UnknownKey(\"rel-x\")"},
        {VE::RevokedKey{"rel-primary-2026"}, "revoked signing key id rel-primary-2026",
         "RevokedKey(\"rel-primary-2026\")"},
        {VE::BadSignature{}, "signature did not verify", "BadSignature"},
        {VE::ChannelMismatch{"stable", "debug"}, "channel debug does not match pinned stable",
         "ChannelMismatch { pinned: \"stable\", got: \"debug\" }"},
        {VE::ChannelMismatch{"", "stable"}, "channel stable does not match pinned ",
         "ChannelMismatch { pinned: \"\", got: \"stable\" }"},
        {VE::Expired{1001, 1000}, "release metadata expired (1001 > 1000)",
         "Expired { now_ms: 1001, expires_at_ms: 1000 }"},
        {VE::Rollback{7, 7}, "rollback rejected: candidate 7 not greater than current 7",
         "Rollback { current: 7, candidate: 7 }"},
        {VE::Rollback{18446744073709551615u, 3},
         "rollback rejected: candidate 3 not greater than current 18446744073709551615",
         "Rollback { current: 18446744073709551615, candidate: 3 }"},
        {VE::ArtifactMismatch{"AB", "cd"}, "artifact digest mismatch: signed AB, actual cd",
         "ArtifactMismatch { signed: \"AB\", actual: \"cd\" }"},
        {VE::NoArtifactForPlatform{"x86_64-unknown-linux-musl"},
         "no artifact for platform x86_64-unknown-linux-musl",
         "NoArtifactForPlatform { platform: \"x86_64-unknown-linux-musl\" }"},
        {VE::UnknownKey{"a\"b\\c\nd\te\r\0f\x7f"s}, "unknown signing key id a\"b\\c\nd\te\r\0f\x7f"s,
         "UnknownKey(\"a\\\"b\\\\c\\nd\\te\\r\\0f\\u{7f}\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.e.display(), c.display);
        EXPECT_EQ(c.e.debug(), c.debug);
    }
}

TEST(VerifyHex, HexToBytes) {
    struct Case {
        const char* name;
        std::string in;
        std::string want_hex_or_error;
        bool ok;
    } cases[] = {
        {"empty", "", "", true},
        {"mixed case", "00aBcDeF", "00abcdef", true},
        {"odd", "abc", "hex length 3 is odd", false},
        {"odd before digits", "zzz", "hex length 3 is odd", false},
        {"odd counts bytes",
         "\xc3\xa9"
         "a",
         "hex length 3 is odd", false},
        {"z", "0z", "non-hex byte 0x7a", false},
        {"first bad byte wins", "0gz0", "non-hex byte 0x67", false},
        {"NUL", std::string("0\0", 2), "non-hex byte 0x0", false},
        {"multi-byte", "\xc3\xa9", "non-hex byte 0xc3", false},
        {"sign", "+f", "non-hex byte 0x2b", false},
        {"blank", "0 ", "non-hex byte 0x20", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = hex_to_bytes(c.in);
        ASSERT_EQ(got.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes_to_hex(*got), c.want_hex_or_error);
        } else {
            EXPECT_EQ(got.error(), c.want_hex_or_error);
        }
    }
    for (int b = 0; b < 256; ++b) {
        bool digit = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
        EXPECT_EQ(hex_digit_value(static_cast<uint8_t>(b)).ok(), digit) << b;
    }
    EXPECT_EQ(*hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value(0xff).error(), "non-hex byte 0xff");
}

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CurrentPlatform, IsThisBuildsTriple) {
    std::string_view p = current_platform();
    // arch-vendor-os[-env]
    EXPECT_GE(std::count(p.begin(), p.end(), '-'), 2) << p;
#if defined(__x86_64__) && defined(__linux__)
    EXPECT_EQ(p, "x86_64-unknown-linux-gnu");
#endif
}

TEST(BuiltinReleaseKeys, TwoValidKeysInOrder) {
    ASSERT_EQ(BUILTIN_RELEASE_KEYS.size(), 2u);
    EXPECT_EQ(BUILTIN_RELEASE_KEYS[0].id, "rel-primary-2026");
    EXPECT_EQ(BUILTIN_RELEASE_KEYS[1].id, "rel-recovery-2026");
    for (const auto& k : BUILTIN_RELEASE_KEYS) {
        SCOPED_TRACE(k.id);
        auto key = parse_public_key_hex(k.hex);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(bytes_to_hex(*key), k.hex);  // 64 lowercase digits
    }
    EXPECT_NE(BUILTIN_RELEASE_KEYS[0].hex, BUILTIN_RELEASE_KEYS[1].hex);
    EXPECT_NE(RELEASE_REPO.find('/'), std::string_view::npos);
}

TEST(BuiltinReleaseKeys, SourcePathNamesTheFileThatHoldsThem) {
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/" + std::string(kBuiltinReleaseKeysSource));
    ASSERT_TRUE(in) << kBuiltinReleaseKeysSource;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("BUILTIN_RELEASE_KEYS"), std::string::npos);
}

TEST(ParsePublicKeyHex, Errors) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;  // empty: accepted
    } cases[] = {
        {"66 digits", std::string(66, 'a'), "public key is 33 bytes, want 32"},
        {"62 digits", std::string(62, 'a'), "public key is 31 bytes, want 32"},
        {"empty", "", "public key is 0 bytes, want 32"},
        {"odd", std::string(63, 'a'), "hex length 63 is odd"},
        {"bad digit", std::string(62, 'a') + "0z", "non-hex byte 0x7a"},
        {"not a point", "0200000000000000000000000000000000000000000000000000000000000000",
         "signature error: Cannot decompress Edwards point"},
        {"identity", "0100000000000000000000000000000000000000000000000000000000000000", ""},
        {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", ""},
        {"y = p+1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", ""},
        {"x = 0 with sign", "0100000000000000000000000000000000000000000000000000000000000080", ""},
        {"upper case", "26E8958FC2B227B045C3F489F2EF98F0D5DFAC05D3C63339B13802886D53FC05", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_public_key_hex(c.in);
        if (c.want.empty()) {
            ASSERT_TRUE(got.ok()) << got.error().debug();
            EXPECT_EQ(bytes_to_hex(*got), [&] {
                std::string l = c.in;
                for (auto& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return l;
            }());
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), VerifyError(VE::Malformed{c.want}));
            EXPECT_EQ(got.error().display(), "malformed release: " + c.want);
        }
    }
}

TEST(VerifySignatureHex, HexAndLengthTable) {
    auto seed = seed_of(3);
    auto key = crypto::ed25519_public_from_seed(seed);
    const std::string msg = "{\"version\":1}";
    std::string sig = bytes_to_hex(crypto::ed25519_sign(seed, msg));
    struct Case {
        const char* name;
        std::string sig;
        std::optional<VerifyError> want;
    } cases[] = {
        {"lower case", sig, std::nullopt},
        {"upper case", upper(sig), std::nullopt},
        {"126 digits", sig.substr(0, 126), VE::Malformed{"signature is 63 bytes, want 64"}},
        {"130 digits", sig + "00", VE::Malformed{"signature is 65 bytes, want 64"}},
        {"127 digits", sig.substr(0, 127), VE::Malformed{"hex length 127 is odd"}},
        {"z", "z" + sig.substr(1), VE::Malformed{"non-hex byte 0x7a"}},
        {"e acute", "\xc3\xa9" + sig.substr(2), VE::Malformed{"non-hex byte 0xc3"}},
        {"other bytes", std::string(128, '0'), VE::BadSignature{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = verify_signature_hex(msg, c.sig, key);
        if (!c.want) {
            EXPECT_TRUE(got.ok()) << got.error().debug();
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), *c.want) << got.error().debug();
        }
    }
    auto blank = verify_signature_hex(msg + " ", sig, key);
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().display(), "signature did not verify");
    EXPECT_FALSE(verify_signature_hex(msg, sig, crypto::ed25519_public_from_seed(seed_of(4))).ok());
}

}  // namespace
}  // namespace quarn

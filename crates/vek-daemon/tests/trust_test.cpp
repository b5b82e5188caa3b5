/*
 * Exercises the release-trust layer: hex decoding and its error texts, public-key and signature
 * parsing, verification of signed release and update-set envelopes, building a trust store from a
 * key table plus an optional keys file, and artifact and docs digest checks. Most tests are tables
 * in which each case changes a sound baseline and expects one VerifyError, checked both by value
 * and by its display text. Envelopes are signed with keys from fixed seeds, so every run produces
 * the same keys and signatures. The last group replays Ed25519 and SHA-256 vector files through
 * the crypto layer and through the hex-level verifier, and requires the two paths to agree.
 */
#include "vek-daemon/src/trust.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/text.hpp"
#include "crypto/src/ed25519.hpp"
#include "crypto/src/sha.hpp"
#include "json/src/json.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"
#include "testsupport/vectors.hpp"

namespace quarn {
namespace {

using VE = VerifyError;

// Builds a seed with every byte set to fill, so seed_of(1) and seed_of(2) give distinct keypairs
// that are the same on every run.
crypto::Ed25519Seed seed_of(uint8_t fill) {
    crypto::Ed25519Seed s{};
    s.fill(fill);
    return s;
}

// Returns an upper-cased copy, used to check that hex input is accepted in either case; casting
// through unsigned char keeps std::toupper defined for bytes above 0x7f.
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
        // Tags any failure in this iteration with the debug text of its case.
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.e.display(), c.display);
        EXPECT_EQ(c.e.debug(), c.debug);
    }
}

// hex_to_bytes checks the length before any digit, and it counts bytes rather than characters, so
// the two-byte é followed by 'a' has length 3 and is reported as odd. With an even length, the
// first non-hex byte is named in unpadded lowercase hex, so NUL prints as 0x0. Decoded bytes are
// compared through hex_lower, so mixed-case input comes back lowercase.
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
        // ASSERT_EQ returns from the whole test on a mismatch, so neither branch below ever reads
        // the wrong side of the result.
        ASSERT_EQ(got.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(hex_lower(*got), c.want_hex_or_error);
        } else {
            EXPECT_EQ(got.error(), c.want_hex_or_error);
        }
    }
    // Sweeps all 256 byte values: hex_digit_value must accept exactly 0-9, a-f and A-F, and the
    // streamed b names any failing byte.
    for (int b = 0; b < 256; ++b) {
        bool digit = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
        EXPECT_EQ(hex_digit_value(static_cast<uint8_t>(b)).ok(), digit) << b;
    }
    EXPECT_EQ(*hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value(0xff).error(), "non-hex byte 0xff");
}

TEST(Sha256Hex, KnownDigests) {
    // A default string_view is an empty view and must hash as zero bytes, giving the standard
    // digest of the empty message.
    EXPECT_EQ(sha256_hex(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CurrentPlatform, IsThisBuildsTriple) {
    // Only the shape is checked, because the exact triple depends on the build. At least two
    // dashes means at least arch, vendor and os.
    std::string_view p = current_platform();
    // arch-vendor-os[-env]
    EXPECT_GE(std::count(p.begin(), p.end(), '-'), 2) << p;
}

// Each built-in key must parse, and hex_lower of the parsed key must equal the stored text, so
// stored keys are already 64 lowercase digits. The two keys must differ, and RELEASE_REPO must
// contain a slash.
TEST(BuiltinReleaseKeys, TwoValidKeysInOrder) {
    ASSERT_EQ(BUILTIN_RELEASE_KEYS.size(), 2u);
    EXPECT_EQ(BUILTIN_RELEASE_KEYS[0].id, "rel-primary-2026");
    EXPECT_EQ(BUILTIN_RELEASE_KEYS[1].id, "rel-recovery-2026");
    for (const auto& k : BUILTIN_RELEASE_KEYS) {
        SCOPED_TRACE(k.id);
        auto key = parse_public_key_hex(k.hex);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(hex_lower(*key), k.hex);  // 64 lowercase digits
    }
    EXPECT_NE(BUILTIN_RELEASE_KEYS[0].hex, BUILTIN_RELEASE_KEYS[1].hex);
    EXPECT_NE(RELEASE_REPO.find('/'), std::string_view::npos);
}

TEST(BuiltinReleaseKeys, SourcePathNamesTheFileThatHoldsThem) {
    // kBuiltinReleaseKeysSource is a path relative to QUARN_SOURCE_DIR; the file must open and
    // must mention BUILTIN_RELEASE_KEYS.
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/" + std::string(kBuiltinReleaseKeysSource));
    ASSERT_TRUE(in) << kBuiltinReleaseKeysSource;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("BUILTIN_RELEASE_KEYS"), std::string::npos);
    // A real source file, not a template whose values come from the build.
    EXPECT_TRUE(kBuiltinReleaseKeysSource.ends_with(".cpp"));
    // The text must hold no '@' at all, which together with the .cpp ending backs the comment
    // above.
    EXPECT_EQ(text.str().find('@'), std::string::npos);
}

// parse_public_key_hex decodes the hex first (odd length, then bad digit), then requires 32 bytes,
// then requires the bytes to decompress to a curve point. Every failure is wrapped as Malformed
// with the inner text. Cases with an empty want must be accepted, and these include encodings
// named identity, order 8 and y = p+1. Parsing therefore only demands that the point decompresses.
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
            // An accepted key must round-trip to the lowercased input. Parsing keeps the 32 given
            // bytes instead of re-encoding the point, which the y = p+1 case relies on.
            EXPECT_EQ(hex_lower(*got), [&] {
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

// verify_signature_hex decodes the hex, requires exactly 64 bytes, then verifies, and reports the
// first failure. So 127 digits fails as odd before any length check, and 126 digits fails as 63
// bytes. 128 zero digits decode to 64 bytes and reach verification, so they give BadSignature
// rather than Malformed.
TEST(VerifySignatureHex, HexAndLengthTable) {
    auto seed = seed_of(3);
    auto key = crypto::ed25519_public_from_seed(seed);
    const std::string msg = "{\"version\":1}";
    std::string sig = hex_lower(crypto::ed25519_sign(seed, msg));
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
    // Changing the message by one trailing blank must break the signature, and so must checking it
    // against a key from another seed.
    auto blank = verify_signature_hex(msg + " ", sig, key);
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().display(), "signature did not verify");
    EXPECT_FALSE(verify_signature_hex(msg, sig, crypto::ed25519_public_from_seed(seed_of(4))).ok());
}

// ---- Verification of signed envelopes ------------------------------------------------------------

const std::string kDash = "\xE2\x80\x94";

// Three keypairs from fixed seeds. table gives primary and recovery the same ids as the built-in
// table, so metadata naming those ids resolves to test keys. other_seed has no id in the table and
// stands for a foreign signer.
struct TestKeys {
    crypto::Ed25519Seed primary_seed = seed_of(1), recovery_seed = seed_of(2), other_seed = seed_of(9);
    std::string primary_hex = hex_lower(crypto::ed25519_public_from_seed(primary_seed));
    std::string recovery_hex = hex_lower(crypto::ed25519_public_from_seed(recovery_seed));
    std::string other_hex = hex_lower(crypto::ed25519_public_from_seed(other_seed));
    std::array<ReleaseKeyEntry, 2> table{
        {{"rel-primary-2026", primary_hex}, {"rel-recovery-2026", recovery_hex}}};
};

// A baseline that passes against the store built in the loop below, which has current version 7
// and now 999. Version 8 is above 7, expiry 1000 is not before 999, the stable channel equals the
// default pin, and the key id names the primary key.
ReleaseMetadata base_metadata() {
    ReleaseMetadata m;
    m.version = 8;
    m.channel = "stable";
    m.expires_at_ms = 1000;
    m.key_id = "rel-primary-2026";
    m.artifact_sha256 = sha256_hex("artifact");
    m.brain_ipc_version = 1;
    m.broker_resource_abi = 1;
    m.product_version = "1.2.3";
    return m;
}

// Pairs the text with its lowercase-hex signature. Envelope is built by aggregate order: signed
// text first, signature second.
template <class Envelope>
Envelope sign_text(const std::string& text, const crypto::Ed25519Seed& seed) {
    return Envelope{text, hex_lower(crypto::ed25519_sign(seed, text))};
}

// Each case starts from the sound baseline; the combined cases show the order of checks in
// verify_signed_release, where the first failure is returned. Decoding comes first, and a text
// that does not decode gives Malformed even under a wrong key. Then come revocation, key lookup,
// signature, channel, expiry and rollback. Expiry is strict: now 1000 against expiry 1000 passes,
// 1001 fails. Rollback requires the version to be strictly greater, so 7 against current 7 fails.
TEST(VerifySignedRelease, ChecksInOrderFirstFailureWins) {
    TestKeys k;
    struct Scenario {
        ReleaseMetadata m = base_metadata();
        crypto::Ed25519Seed seed;
        TrustStore store;
        std::optional<std::string> raw_metadata;  // signed instead of the encoded metadata
        // Bytes added to metadata_json after signing, so the signature no longer covers them.
        std::string appended_after_signing;
        bool upper_signature = false;
    };
    struct Case {
        const char* name;
        std::function<void(Scenario&)> tweak;
        std::optional<VerifyError> want;
    } cases[] = {
        {"sound", [](Scenario&) {}, std::nullopt},
        {"upper-case signature", [](Scenario& s) { s.upper_signature = true; }, std::nullopt},
        {"expiry equal to now passes", [](Scenario& s) { s.store.now_ms = 1000; }, std::nullopt},
        {"one millisecond late", [](Scenario& s) { s.store.now_ms = 1001; }, VE::Expired{1001, 1000}},
        {"version equal to current", [](Scenario& s) { s.m.version = 7; }, VE::Rollback{7, 7}},
        {"version below current", [](Scenario& s) { s.m.version = 0; }, VE::Rollback{7, 0}},
        {"revoked though its key is held", [](Scenario& s) { s.store.revoked.insert("rel-primary-2026"); },
         VE::RevokedKey{"rel-primary-2026"}},
        {"revoked and not held",
         [&](Scenario& s) {
             s.m.key_id = "rel-gone";
             s.store.revoked.insert("rel-gone");
         },
         VE::RevokedKey{"rel-gone"}},
        {"revoked before bad signature, channel, expiry, rollback",
         [&](Scenario& s) {
             s.store.revoked.insert("rel-primary-2026");
             s.seed = k.other_seed;
             s.m.channel = "debug";
             s.m.version = 1;
             s.store.now_ms = 5000;
         },
         VE::RevokedKey{"rel-primary-2026"}},
        {"unknown id with a sound signature", [&](Scenario& s) { s.m.key_id = "rel-other"; },
         VE::UnknownKey{"rel-other"}},
        {"unknown before bad signature",
         [&](Scenario& s) {
             s.m.key_id = "rel-other";
             s.seed = k.other_seed;
         },
         VE::UnknownKey{"rel-other"}},
        {"signed by another key", [&](Scenario& s) { s.seed = k.recovery_seed; }, VE::BadSignature{}},
        {"bad signature before channel, expiry, rollback",
         [&](Scenario& s) {
             s.seed = k.other_seed;
             s.m.channel = "debug";
             s.m.version = 1;
             s.store.now_ms = 5000;
         },
         VE::BadSignature{}},
        {"blank added after signing", [](Scenario& s) { s.appended_after_signing = " "; },
         VE::BadSignature{}},
        {"channel before expiry and rollback",
         [](Scenario& s) {
             s.m.channel = "debug";
             s.m.version = 1;
             s.store.now_ms = 5000;
         },
         VE::ChannelMismatch{"stable", "debug"}},
        {"channel is case-sensitive", [](Scenario& s) { s.m.channel = "Stable"; },
         VE::ChannelMismatch{"stable", "Stable"}},
        {"empty pinned channel", [](Scenario& s) { s.store.channel = ""; },
         VE::ChannelMismatch{"", "stable"}},
        {"expiry before rollback",
         [](Scenario& s) {
             s.m.version = 1;
             s.store.now_ms = 5000;
         },
         VE::Expired{5000, 1000}},
        {"metadata that does not decode, whatever its signature",
         [&](Scenario& s) {
             s.raw_metadata = "{\"version\":8}";
             s.seed = k.other_seed;
         },
         VE::Malformed{"missing field `channel` at line 1 column 13"}},
        {"metadata that is no JSON", [](Scenario& s) { s.raw_metadata = "not json"; },
         VE::Malformed{decode_release_metadata("not json").error()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Scenario for each case, so tweaks never carry over. The store has no keys file,
        // so the channel is the default stable and nothing is revoked; current version is 7 and
        // now is 999.
        Scenario s;
        s.seed = k.primary_seed;
        std::ostringstream err;
        s.store = build_trust_store(k.table, ReleaseKeysFile{}, 7, 999, err);
        // The tweak runs before signing, so changes to m are covered by the signature. Only
        // appended_after_signing and the upper-casing happen after it.
        c.tweak(s);
        // When raw_metadata is set, that text is signed as it stands instead of the encoding of m.
        auto env = sign_text<SignedRelease>(s.raw_metadata.value_or(encode_release_metadata(s.m)), s.seed);
        env.metadata_json += s.appended_after_signing;
        if (s.upper_signature) env.signature_hex = upper(env.signature_hex);
        auto got = verify_signed_release(env, s.store);
        if (!c.want) {
            ASSERT_TRUE(got.ok()) << got.error().debug();
            // On success the decoded metadata must equal m field for field, so encoding and
            // decoding round-trip.
            EXPECT_EQ(*got, s.m);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error(), *c.want) << got.error().debug();
        }
    }
}

// An empty channel in the keys file is kept rather than replaced by the default. The message then
// ends in "pinned " with a trailing blank.
TEST(VerifySignedRelease, EmptyPinnedChannelDisplay) {
    TestKeys k;
    std::ostringstream err;
    ReleaseKeysFile file;
    file.channel = "";
    auto store = build_trust_store(k.table, file, 0, 0, err);
    auto got = verify_signed_release(
        sign_text<SignedRelease>(encode_release_metadata(base_metadata()), k.primary_seed), store);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(), "channel stable does not match pinned ");
}

// Update sets run the same checks. Here the store pins debug, has current version 2 and now 50, so
// version 3 and expiry 50 pass. The sound set must also verify its artifact for this build's
// platform against the bytes "bin".
TEST(VerifySignedUpdateSet, SameChecksOverUpdateSets) {
    TestKeys k;
    UpdateSetMetadata m;
    m.version = 3;
    m.channel = "debug";
    m.expires_at_ms = 50;
    m.key_id = "rel-recovery-2026";
    m.artifacts[std::string(current_platform())] = {sha256_hex("bin"), 1, 1, "vek"};
    std::ostringstream err;
    ReleaseKeysFile file;
    file.channel = "debug";
    auto store = build_trust_store(k.table, file, 2, 50, err);
    std::string text = encode_update_set_metadata(m);

    auto ok = verify_signed_update_set(sign_text<SignedUpdateSet>(text, k.recovery_seed), store);
    ASSERT_TRUE(ok.ok()) << ok.error().debug();
    EXPECT_EQ(*ok, m);
    EXPECT_TRUE(verify_platform_artifact(*ok, current_platform(), "bin").ok());

    struct Case {
        const char* name;
        std::function<void(TrustStore&)> tweak;
        std::string metadata;
        crypto::Ed25519Seed seed;
        VerifyError want;
    } cases[] = {
        {"revoked", [](TrustStore& s) { s.revoked.insert("rel-recovery-2026"); }, text, k.recovery_seed,
         VE::RevokedKey{"rel-recovery-2026"}},
        {"bad signature", [](TrustStore&) {}, text, k.primary_seed, VE::BadSignature{}},
        {"rollback", [](TrustStore& s) { s.current_version = 3; }, text, k.recovery_seed, VE::Rollback{3, 3}},
        {"expired", [](TrustStore& s) { s.now_ms = 51; }, text, k.recovery_seed, VE::Expired{51, 50}},
        {"no artifacts member", [](TrustStore&) {},
         R"({"version":3,"channel":"debug","expires_at_ms":50,"key_id":"rel-recovery-2026"})",
         k.recovery_seed, VE::Malformed{"missing field `artifacts` at line 1 column 79"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a copy of the sound store, so one case's tweak cannot affect the
        // next.
        TrustStore s = store;
        c.tweak(s);
        auto got = verify_signed_update_set(sign_text<SignedUpdateSet>(c.metadata, c.seed), s);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.want) << got.error().debug();
    }
}

// ---- Trust store -------------------------------------------------------------------------------

TEST(BuildTrustStore, BuiltinKeysAloneBuildQuietly) {
    // With an empty ReleaseKeysFile, the store holds exactly the built-in keys. The channel
    // defaults to stable, nothing is revoked, version and clock pass through unchanged, and
    // nothing is written to err.
    std::ostringstream err;
    auto store = build_trust_store(BUILTIN_RELEASE_KEYS, ReleaseKeysFile{}, 4, 5, err);
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(store.keys.size(), 2u);
    EXPECT_EQ(hex_lower(store.keys.at("rel-primary-2026")), BUILTIN_RELEASE_KEYS[0].hex);
    EXPECT_EQ(hex_lower(store.keys.at("rel-recovery-2026")), BUILTIN_RELEASE_KEYS[1].hex);
    EXPECT_EQ(store.channel, "stable");
    EXPECT_TRUE(store.revoked.empty());
    EXPECT_EQ(store.current_version, 4u);
    EXPECT_EQ(store.now_ms, 5u);
}

// Merge rules. Table entries load first in order, and a later entry with the same id replaces an
// earlier one. A valid file key overrides by id; an invalid one is reported and skipped, leaving
// any table key of that id. Bad table keys are dropped and reported with a builtin: prefix. Report
// lines for table keys come first. File lines follow, sorted by id bytes: B (0x42) before a\nb
// before b, and newlines in ids are escaped as \n.
TEST(BuildTrustStore, KeysFileMergesAndBadKeysAreReported) {
    TestKeys k;
    // Each report line ends with this text, which contains the em dash held in kDash.
    const std::string tail = " " + kDash + " skipped (not a valid key)\n";
    struct Case {
        const char* name;
        std::vector<ReleaseKeyEntry> table;
        ReleaseKeysFile file;
        std::map<std::string, std::string> want_keys;  // id to hex
        std::string want_err;
    } cases[] = {
        {"valid file key replaces the built-in one",
         {k.table.begin(), k.table.end()},
         {{{"rel-primary-2026", k.other_hex}}, {}, {}},
         {{"rel-primary-2026", k.other_hex}, {"rel-recovery-2026", k.recovery_hex}},
         ""},
        {"invalid file key leaves the built-in one",
         {k.table.begin(), k.table.end()},
         {{{"rel-primary-2026", "00"}}, {}, {}},
         {{"rel-primary-2026", k.primary_hex}, {"rel-recovery-2026", k.recovery_hex}},
         "RELEASE_KEY_BAD:rel-primary-2026" + tail},
        {"upper-case file key is accepted",
         {k.table.begin(), k.table.end()},
         {{{"rel-extra", upper(k.other_hex)}}, {}, {}},
         {{"rel-extra", k.other_hex},
          {"rel-primary-2026", k.primary_hex},
          {"rel-recovery-2026", k.recovery_hex}},
         ""},
        {"bad built-in key",
         {{"rel-primary-2026", "0200000000000000000000000000000000000000000000000000000000000000"},
          {"rel-recovery-2026", k.recovery_hex}},
         {},
         {{"rel-recovery-2026", k.recovery_hex}},
         "RELEASE_KEY_BAD:builtin:rel-primary-2026" + tail},
        {"later table entry of the same id wins",
         {{"rel-a", k.primary_hex}, {"rel-a", k.other_hex}},
         {},
         {{"rel-a", k.other_hex}},
         ""},
        {"file keys reported in ascending byte order, line breaks escaped",
         {},
         {{{"b", "x"}, {"a\nb", "x"}, {"B", ""}, {"\xc3\xa9", k.other_hex}}, {}, {}},
         {{"\xc3\xa9", k.other_hex}},
         "RELEASE_KEY_BAD:B" + tail + "RELEASE_KEY_BAD:a\\nb" + tail + "RELEASE_KEY_BAD:b" + tail},
        {"built-in lines before file lines",
         {{"z-builtin", "zz"}},
         {{{"a-file", "zz"}}, {}, {}},
         {},
         "RELEASE_KEY_BAD:builtin:z-builtin" + tail + "RELEASE_KEY_BAD:a-file" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        auto store = build_trust_store(c.table, c.file, 0, 0, err);
        std::map<std::string, std::string> got;
        // Keys are compared as lowercase hex in an ordered map, so the order in which store.keys
        // holds them does not matter.
        for (const auto& [id, key] : store.keys) got[id] = hex_lower(key);
        EXPECT_EQ(got, c.want_keys);
        EXPECT_EQ(err.str(), c.want_err);
    }
}

// Revoked ids go into a set, and an id with no held key is still kept. A revoked key also stays in
// keys; it is refused only when a release signed with it is verified.
TEST(BuildTrustStore, RevokedAndChannelComeFromTheFile) {
    TestKeys k;
    std::ostringstream err;
    ReleaseKeysFile file;
    file.revoked = {"rel-primary-2026", "rel-gone"};
    file.channel = "beta";
    auto store = build_trust_store(k.table, file, 0, 0, err);
    EXPECT_EQ(store.revoked, (std::set<std::string>{"rel-gone", "rel-primary-2026"}));
    EXPECT_EQ(store.keys.count("rel-primary-2026"), 1u);  // revocation applies when verifying
    EXPECT_EQ(store.channel, "beta");
    auto got = verify_signed_release(
        sign_text<SignedRelease>(encode_release_metadata(base_metadata()), k.primary_seed), store);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(), "revoked signing key id rel-primary-2026");
}

// Any keys file that cannot be read or parsed gives just the table keys, the default channel and
// no revocations, and nothing is written to err. This covers a missing file, non-JSON, a leading
// byte-order mark, invalid UTF-8, a key that is not a string, trailing text, a directory and a
// FIFO.
TEST(LoadTrustStore, UnusableFilesGiveTheBuiltInKeysSilently) {
    TestKeys k;
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "folder.json");
    const std::string valid = R"({"revoked":["rel-gone"],"channel":"beta"})";
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"absent", dir / "no-such-keys.json"},
        {"not JSON", dir.write("text.json", "keys: none")},
        {"byte-order mark", dir.write("bom.json", "\xEF\xBB\xBF" + valid)},
        {"not UTF-8", dir.write("latin1.json", "{\"channel\":\"b\xE9ta\"}")},
        {"key that is not a text", dir.write("number.json", R"({"keys":{"rel-x":5},"channel":"beta"})")},
        {"trailing text", dir.write("trailing.json", valid + " x")},
        {"a folder", dir / "folder.json"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The FIFO case is added only when testing::kFifos is set. make_fifo must return an empty
    // string to continue.
    if (testing::kFifos) {
        const std::string fifo = dir / "fifo.json";
        ASSERT_EQ(testing::make_fifo(fifo), "");
        all.push_back({"a FIFO", fifo});
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        auto store = load_trust_store(k.table, c.path, 3, 4, err);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(store.channel, "stable");
        EXPECT_TRUE(store.revoked.empty());
        EXPECT_EQ(store.keys.size(), 2u);
        EXPECT_EQ(hex_lower(store.keys.at("rel-primary-2026")), k.primary_hex);
        EXPECT_EQ(store.current_version, 3u);
        EXPECT_EQ(store.now_ms, 4u);
    }
    std::ostringstream err;
    // The overload without a table falls back to BUILTIN_RELEASE_KEYS, as the key compared below
    // shows.
    auto builtin = load_trust_store(dir / "no-such-keys.json", 0, 0, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(builtin.keys.size(), 2u);
    EXPECT_EQ(hex_lower(builtin.keys.at("rel-primary-2026")), BUILTIN_RELEASE_KEYS[0].hex);
}

TEST(LoadTrustStore, ReadsAKeysFile) {
    TestKeys k;
    testing::TempDir dir;
    std::string path =
        dir.write("release-keys.json", "{\n  \"keys\": {\"rel-debug\": \"" + k.other_hex +
                                           "\", \"rel-bad\": \"1234\"},\n  \"revoked\": "
                                           "[\"rel-primary-2026\", \"rel-primary-2026\"],\n  "
                                           "\"channel\": \"debug\",\n  \"unknown\": [1, {}]\n}\n");
    std::ostringstream err;
    // The file has unknown members, an invalid key, a duplicated revoked id and a new valid key.
    // The unknown members are ignored and the invalid key is reported and skipped. The duplicate
    // collapses, and rel-debug joins the two table keys, giving 3.
    auto store = load_trust_store(k.table, path, 1, 2, err);
    EXPECT_EQ(err.str(), "RELEASE_KEY_BAD:rel-bad " + kDash + " skipped (not a valid key)\n");
    EXPECT_EQ(store.channel, "debug");
    EXPECT_EQ(store.revoked, std::set<std::string>{"rel-primary-2026"});
    ASSERT_EQ(store.keys.size(), 3u);
    EXPECT_EQ(hex_lower(store.keys.at("rel-debug")), k.other_hex);
}

// ---- Digests ---------------------------------------------------------------------------------------

TEST(Digests, ArtifactPlatformAndDocs) {
    // verify_release_artifact compares digests without regard to case, so an upper-cased signed
    // digest passes. On a mismatch the error keeps the signed digest as written and the computed
    // one in lowercase. Platform lookup is exact and case-sensitive: the upper-cased current
    // platform is not found. The docs check fails as Malformed until set.docs is present, and then
    // compares the bundle's digest.
    const std::string artifact = "artifact bytes";
    const std::string digest = sha256_hex(artifact);
    const std::string other = sha256_hex("other bytes");
    ReleaseMetadata rel = base_metadata();
    UpdateSetMetadata set;
    set.artifacts[std::string(current_platform())] = {upper(digest), 1, 1, std::nullopt};
    set.artifacts["x86_64-apple-darwin"] = {other, 1, 1, std::nullopt};

    rel.artifact_sha256 = digest;
    EXPECT_TRUE(verify_release_artifact(rel, artifact).ok());
    rel.artifact_sha256 = upper(digest);
    EXPECT_TRUE(verify_release_artifact(rel, artifact).ok());
    auto bad = verify_release_artifact(rel, "tampered");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), VerifyError(VE::ArtifactMismatch{upper(digest), sha256_hex("tampered")}));
    EXPECT_EQ(bad.error().display(),
              "artifact digest mismatch: signed " + upper(digest) + ", actual " + sha256_hex("tampered"));

    EXPECT_TRUE(verify_platform_artifact(set, current_platform(), artifact).ok());
    auto wrong = verify_platform_artifact(set, "x86_64-apple-darwin", artifact);
    ASSERT_FALSE(wrong.ok());
    // The mismatch pairs the digest stored for that platform with the digest computed from the
    // bytes given.
    EXPECT_EQ(wrong.error(), VerifyError(VE::ArtifactMismatch{other, digest}));
    auto missing = verify_platform_artifact(set, "x86_64-unknown-linux-musl", artifact);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "no artifact for platform x86_64-unknown-linux-musl");
    EXPECT_FALSE(artifact_for_platform(set, upper(std::string(current_platform()))).ok());
    auto entry = artifact_for_platform(set, "x86_64-apple-darwin");
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry->artifact_sha256, other);

    auto no_docs = verify_docs_bundle(set, "bundle");
    ASSERT_FALSE(no_docs.ok());
    EXPECT_EQ(no_docs.error(), VerifyError(VE::Malformed{"set carries no docs entry"}));
    EXPECT_EQ(no_docs.error().display(), "malformed release: set carries no docs entry");
    set.docs = UpdateDocsMetadata{"docs.tar.gz", sha256_hex("bundle")};
    EXPECT_TRUE(verify_docs_bundle(set, "bundle").ok());
    auto docs_bad = verify_docs_bundle(set, "bundle2");
    ASSERT_FALSE(docs_bad.ok());
    EXPECT_EQ(docs_bad.error(),
              VerifyError(VE::ArtifactMismatch{sha256_hex("bundle"), sha256_hex("bundle2")}));
}

// ---- Published vectors -----------------------------------------------------------------------------

std::string str(const json::Value& obj, std::string_view member) {
    // Returns the member's string. When the member is missing or is not a string, it records a
    // non-fatal failure and returns an empty string, so the vector loop keeps going.
    const json::Value* v = obj.find(member);
    EXPECT_TRUE(v && v->as_string()) << member;
    return v && v->as_string() ? std::string(*v->as_string()) : std::string();
}

std::string unhex(std::string_view hex) {
    // Decodes hex into raw bytes, recording a non-fatal failure and returning an empty string if
    // the text does not decode.
    auto b = hex_to_bytes(hex);
    EXPECT_TRUE(b.ok()) << hex;
    return b.ok() ? std::string(b->begin(), b->end()) : std::string();
}

// One verification through both layers: the crypto layer (when the texts have the sizes it takes)
// and verify_signature_hex after parse_public_key_hex. Both must give the same answer.
bool verify_both_ways(const std::string& key_hex, const std::string& sig_hex, const std::string& msg) {
    // via_hex is the answer returned. The crypto layer is consulted only when the texts decode to
    // 32 and 64 bytes, and it requires the point to decode before verifying, as
    // parse_public_key_hex does. Any disagreement between the two paths is a test failure.
    auto key = parse_public_key_hex(key_hex);
    bool via_hex = key.ok() && verify_signature_hex(msg, sig_hex, *key).ok();
    auto key_bytes = hex_to_bytes(key_hex);
    auto sig_bytes = hex_to_bytes(sig_hex);
    if (key_bytes.ok() && sig_bytes.ok() && key_bytes->size() == 32 && sig_bytes->size() == 64) {
        crypto::Ed25519PublicKey k{};
        crypto::Ed25519Signature s{};
        std::copy(key_bytes->begin(), key_bytes->end(), k.begin());
        std::copy(sig_bytes->begin(), sig_bytes->end(), s.begin());
        bool direct = crypto::ed25519_point_decodes(k) && crypto::ed25519_verify(k, msg, s);
        EXPECT_EQ(direct, via_hex) << key_hex << " " << sig_hex;
    }
    return via_hex;
}

// For each vector, the public key derived from the seed and the deterministic signature must match
// exactly. The pair must verify, and appending one byte to the message must make it fail. The file
// must hold five vectors.
TEST(Vectors, Rfc8032) {
    LOAD_VECTORS(file, "ed25519_rfc8032.json");
    const auto* list = file->find("vectors")->as_array();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 5u);
    for (const auto& v : *list) {
        SCOPED_TRACE(str(v, "name"));
        auto seed_bytes = unhex(str(v, "secret_key"));
        ASSERT_EQ(seed_bytes.size(), 32u);
        crypto::Ed25519Seed seed;
        std::copy(seed_bytes.begin(), seed_bytes.end(), seed.begin());
        std::string msg = unhex(str(v, "message"));
        EXPECT_EQ(hex_lower(crypto::ed25519_public_from_seed(seed)), str(v, "public_key"));
        EXPECT_EQ(hex_lower(crypto::ed25519_sign(seed, msg)), str(v, "signature"));
        EXPECT_TRUE(verify_both_ways(str(v, "public_key"), str(v, "signature"), msg));
        EXPECT_FALSE(verify_both_ways(str(v, "public_key"), str(v, "signature"), msg + "x"));
    }
}

// A case whose result is "valid" must be accepted; every other result must be rejected. The totals
// of 151 cases and 88 valid pin the file contents, so a changed or truncated file fails.
TEST(Vectors, Wycheproof) {
    LOAD_VECTORS(file, "ed25519_wycheproof_test.json");
    size_t total = 0, valid = 0;
    for (const auto& group : *file->find("testGroups")->as_array()) {
        std::string key = str(*group.find("publicKey"), "pk");
        for (const auto& t : *group.find("tests")->as_array()) {
            SCOPED_TRACE("tcId " + std::to_string(*t.find("tcId")->as_u64()));
            bool want = str(t, "result") == "valid";
            EXPECT_EQ(verify_both_ways(key, str(t, "sig"), unhex(str(t, "msg"))), want);
            ++total;
            valid += want;
        }
    }
    EXPECT_EQ(total, 151u);
    EXPECT_EQ(valid, 88u);
}

// Two files with the same cases in the same order: the annotated one carries the expected plain
// verdicts, and the raw one the inputs. Each case adds V for accept or X for reject, and the row
// must equal both the pinned string and the file's variant_accept_row.
TEST(Vectors, Speccheck) {
    LOAD_VECTORS(file, "ed25519_speccheck_expected.json");
    LOAD_VECTORS(raw, "ed25519_speccheck_cases.json");
    const auto& cases = *file->find("cases")->as_array();
    ASSERT_EQ(cases.size(), 12u);
    ASSERT_EQ(raw->as_array()->size(), 12u);
    std::string row;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& r = (*raw->as_array())[i];
        SCOPED_TRACE("case " + std::to_string(i));
        // The annotated copy must carry the published case unchanged.
        for (const char* m : {"message", "pub_key", "signature"}) EXPECT_EQ(str(c, m), str(r, m));
        bool accepted = verify_both_ways(str(r, "pub_key"), str(r, "signature"), unhex(str(r, "message")));
        EXPECT_EQ(accepted ? "accept" : "reject", str(c, "expected_plain_rfc8032"));
        row += accepted ? 'V' : 'X';
    }
    EXPECT_EQ(row, "VVVVXXXXXXXV");
    EXPECT_EQ(row, str(*file, "variant_accept_row"));
}

// A vector flagged low_order_residue or non_canonical_R must be rejected, and any other must be
// accepted. Flags are read only when the member is an array. Unlike the other files, msg is passed
// as it stands and is not decoded from hex. There must be 914 vectors, at least one of them
// rejected.
TEST(Vectors, Cctv) {
    LOAD_VECTORS(file, "ed25519_cctv_vectors.json");
    size_t total = 0, rejected = 0;
    for (const auto& v : *file->as_array()) {
        SCOPED_TRACE("number " + std::to_string(*v.find("number")->as_u64()));
        bool want_reject = false;
        if (const auto* flags = v.find("flags")->as_array()) {
            for (const auto& f : *flags) {
                if (*f.as_string() == "low_order_residue" || *f.as_string() == "non_canonical_R")
                    want_reject = true;
            }
        }
        EXPECT_EQ(verify_both_ways(str(v, "key"), str(v, "sig"), str(v, "msg")), !want_reject);
        ++total;
        rejected += want_reject;
    }
    EXPECT_EQ(total, 914u);
    EXPECT_GT(rejected, 0u);
}

// A message is either a literal ASCII text or a unit repeated count times. Both sha256_hex and the
// raw crypto::sha256, written as lowercase hex, must give the listed digest.
TEST(Vectors, Sha256Fips180) {
    LOAD_VECTORS(file, "sha256_fips180.json");
    const auto& list = *file->find("vectors")->as_array();
    EXPECT_EQ(list.size(), 5u);
    for (const auto& v : list) {
        SCOPED_TRACE(str(v, "name"));
        std::string msg;
        if (const auto* rep = v.find("message_repeat")) {
            std::string unit = str(*rep, "unit_ascii");
            for (uint64_t i = 0; i < *rep->find("count")->as_u64(); ++i) msg += unit;
        } else {
            msg = str(v, "message_ascii");
        }
        EXPECT_EQ(sha256_hex(msg), str(v, "digest"));
        EXPECT_EQ(hex_lower(crypto::sha256(msg)), str(v, "digest"));
    }
}

}  // namespace
}  // namespace quarn

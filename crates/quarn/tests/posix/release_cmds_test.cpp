/*
 * Tests the release-sign and release-verify handlers by running them through testing::run_handler
 * with a fixed seed, a TMPDIR inside the test folder and a clock set to kNow. Signing writes one
 * envelope named after each artifact plus ".release.json". Most verify tests check envelopes
 * against the fixed kTable instead of the built-in keys. The Verify fixture signs one artifact in
 * SetUp so every case can reuse it, and KeysFile adds a keys file in TMPDIR that is honoured only
 * when its owner, type and mode pass. Exit codes in the tests are 0 for success, 1 for a rejected
 * release and 101 for usage or I/O errors that stop the handler.
 */
#include "quarn/src/release_cmds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "crypto/src/ed25519.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"
#include "vek-daemon/src/release.hpp"

namespace quarn {
namespace {

using testing::read_file;

// RFC 8032 section 7.1, TEST 1 and TEST 2 key pairs.
const char* const kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* const kOtherPublic = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// FIPS 180-2: SHA-256 of "abc".
const char* const kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Passed as now_ms to every handler run, so expiry values are exact: the default expiry asserted
// below is kNow + 365 * kDay.
constexpr uint64_t kNow = 1'700'000'000'000;  // the test context's clock
// Milliseconds in a day, 24 * 60 * 60 * 1000, matching the millisecond clock that kNow is on.
constexpr uint64_t kDay = 86'400'000;

// The verify key table used in place of the built-in keys. Signing uses only the first key. The
// second key's id is the one revoked in the keys-file test.
const std::array<ReleaseKeyEntry, 2> kTable = {
    {{"rel-primary-2026", kPublic}, {"rel-recovery-2026", kOtherPublic}}};

using Outcome = testing::HandlerRun;

class ReleaseCmds : public ::testing::Test {
  protected:
    testing::TempDir dir;
    std::string tmp = dir / "tmp";

    void SetUp() override { ASSERT_TRUE(create_dir_all(tmp)); }

    // TMPDIR places the verify keys file inside this test's own folder, as KeysFile checks, so
    // runs never see a keys file from outside the test.
    Env env() const {
        return Env::from({{"VEK_RELEASE_SEED", kSeed}, {"TMPDIR", tmp}, {"PATH", "/usr/bin:/bin"}});
    }

    // now_ms defaults to the fixed clock. A test can pass a later time to check expiry, as
    // ZeroDaysExpireAfterTheSigningMillisecond does with kNow + 1.
    Outcome run(const std::function<void(Ctx&)>& f, uint64_t now_ms = kNow) {
        return testing::run_handler(f, env(), "/nonexistent-root", now_ms);
    }

    Outcome sign(const Words& words, uint64_t now_ms = kNow) {
        return run([&](Ctx& c) { release_sign(c, words); }, now_ms);
    }
    Outcome verify(const Words& words, uint64_t now_ms = kNow) {
        return run([&](Ctx& c) { release_verify_with_keys(c, words, kTable); }, now_ms);
    }

    // Uses EXPECT rather than ASSERT so a decode failure is recorded and an empty SignedRelease
    // comes back. Later comparisons then fail instead of the failed result being dereferenced.
    SignedRelease envelope(const std::string& path) {
        auto r = decode_signed_release(read_file(path));
        EXPECT_TRUE(r.ok()) << path;
        return r.ok() ? *r : SignedRelease{};
    }
};

// The exact compact JSON the signer is expected to produce. Member order and the empty
// product_version are fixed, and tests compare it byte for byte with metadata_json.
std::string metadata_text(uint64_t version, uint64_t expires, const std::string& key_id,
                          const std::string& sha) {
    return R"({"version":)" + std::to_string(version) + R"(,"channel":"stable","expires_at_ms":)" +
           std::to_string(expires) + R"(,"key_id":")" + key_id + R"(","artifact_sha256":")" + sha +
           R"(","brain_ipc_version":1,"broker_resource_abi":1,"product_version":""})";
}

// Checks the signature over metadata_json as stored, so any change to those bytes fails, even one
// that decodes to the same values. A signature that is not valid hex or not 64 bytes long is
// rejected before the copy into the fixed-size array.
bool signature_verifies(const SignedRelease& s, const char* public_hex) {
    auto key = parse_public_key_hex(public_hex);
    auto sig = hex_to_bytes(s.signature_hex);
    if (!key || !sig || sig->size() != 64) return false;
    crypto::Ed25519Signature bytes{};
    std::copy(sig->begin(), sig->end(), bytes.begin());
    return crypto::ed25519_verify(*key, s.metadata_json, bytes);
}

TEST_F(ReleaseCmds, SignWritesOneEnvelopePerArtifactInOrder) {
    std::string a = dir.write("dist/a.bin", "abc");
    std::string b = dir.write("b.bin", std::string(1000, 'x'));
    Outcome o = sign({"--key-id", "rel-primary-2026", "--version", "7", a, b});
    ASSERT_EQ(o.code, 0) << o.message;
    std::string b_sha = sha256_hex(std::string(1000, 'x'));
    EXPECT_EQ(o.out, std::string("signing as: ") + kPublic + " (key_id rel-primary-2026)\n" + "signed " + a +
                         " (sha256 " + kAbcSha + ") -> " + dir / "dist/a.bin.release.json\n" + "signed " + b +
                         " (sha256 " + b_sha + ") -> " + dir / "b.bin.release.json\n");
    EXPECT_EQ(o.err, "");
    SignedRelease ea = envelope(dir / "dist/a.bin.release.json");
    SignedRelease eb = envelope(dir / "b.bin.release.json");
    EXPECT_EQ(ea.metadata_json, metadata_text(7, kNow + 365 * kDay, "rel-primary-2026", kAbcSha));
    EXPECT_EQ(eb.metadata_json, metadata_text(7, kNow + 365 * kDay, "rel-primary-2026", b_sha));
    EXPECT_TRUE(signature_verifies(ea, kPublic));
    EXPECT_TRUE(signature_verifies(eb, kPublic));
    // The signature must be lowercase hex only: no uppercase letters and no separators.
    EXPECT_EQ(ea.signature_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Pretty, members in order, no line break at the end.
    EXPECT_EQ(read_file(dir / "dist/a.bin.release.json"), encode_signed_release(ea));
    EXPECT_TRUE(read_file(dir / "dist/a.bin.release.json")
                    .starts_with("{\n  \"metadata_json\": \"{\\\"version\\\":7,"));
}

TEST_F(ReleaseCmds, SignReplacesAnExistingEnvelopeAndSignsRelativePathsBesideThem) {
    std::string a = dir.write("a.bin", "abc");
    // A 5000-byte junk file already sits at the envelope path. The decode below shows it was
    // replaced whole rather than partly overwritten.
    dir.write("a.bin.release.json", std::string(5000, 'o'));
    // "+2" is accepted as two days, so a leading plus sign parses as a number.
    Outcome o = sign({"--version", "1", "--key-id", "k", "--expires-days", "+2", a});
    ASSERT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(envelope(dir / "a.bin.release.json").metadata_json,
              metadata_text(1, kNow + 2 * kDay, "k", kAbcSha));
}

// Each malformed command line must stop with code 101 before anything is written. The key id is
// checked before the version, so an empty line reports the key message. An unparsable --version is
// reported only after the whole walk, while a bad --expires-days stops at once. A flag that
// follows --key-id is taken as its value, and any other unknown option is read as an artifact
// path.
TEST_F(ReleaseCmds, SignOptionWalk) {
    std::string a = dir.write("a.bin", "abc");
    const std::string key_msg = "--key-id <id> (must match a BUILTIN_RELEASE_KEYS id)";
    const std::string version_msg = "--version <u64> (the monotonic release counter)";
    struct Case {
        const char* name;
        Words words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, key_msg},
        {"artifact only", {a}, key_msg},
        {"no version", {"--key-id", "k", a}, version_msg},
        {"bad version waits for the walk", {"--version", "x", "--key-id", "k", a}, version_msg},
        {"version out of range", {"--version", "18446744073709551616", "--key-id", "k", a}, version_msg},
        {"negative version", {"--version", "-1", "--key-id", "k", a}, version_msg},
        {"version without value", {"--key-id", "k", a, "--version"}, version_msg},
        {"no artifact", {"--key-id", "k", "--version", "7"}, "at least one artifact to sign"},
        {"trailing key id resets it", {"--key-id", "k", "--version", "7", a, "--key-id"}, key_msg},
        {"bad days stop at once", {"--expires-days", "x", "--version", "y"}, "--expires-days <n>"},
        {"days without value", {"--key-id", "k", "--expires-days"}, "--expires-days <n>"},
        {"days blank", {"--expires-days", " 1"}, "--expires-days <n>"},
        {"key id takes the flag", {"--key-id", "--version", "7", a}, version_msg},
        {"unknown option is an artifact",
         {"--key-id", "k", "--version", "7", "--sign-all"},
         "read artifact: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = sign(c.words);
        EXPECT_EQ(o.code, 101);
        EXPECT_EQ(o.message, c.message);
    }
    // No case may leave an envelope behind, not even the cases where a valid artifact was named.
    EXPECT_FALSE(exists(dir / "a.bin.release.json"));
}

TEST_F(ReleaseCmds, SignTakesTheLaterValueOfARepeatedOption) {
    std::string a = dir.write("a.bin", "abc");
    // The first --key-id takes "--version" as its id. Of the remaining values the last one wins:
    // version 9 and zero days, so the expiry equals kNow.
    Outcome o = sign({"--key-id", "--version", "--version", "3", "--version", "9", "--expires-days", "5",
                      "--expires-days", "0", a});
    ASSERT_EQ(o.code, 0) << o.message;
    EXPECT_TRUE(o.out.starts_with(std::string("signing as: ") + kPublic + " (key_id --version)\n"));
    EXPECT_EQ(envelope(dir / "a.bin.release.json").metadata_json,
              metadata_text(9, kNow, "--version", kAbcSha));
}

TEST_F(ReleaseCmds, ExpiryThatOverflowsStopsBeforeAnythingIsWritten) {
    std::string a = dir.write("a.bin", "abc");
    // The largest day count for which kNow + days * kDay still fits in u64. max_days + 1 overflows
    // the sum, while UINT64_MAX already overflows the multiplication. Both must be refused, and
    // max_days itself must be accepted.
    const uint64_t max_days = (UINT64_MAX - kNow) / kDay;
    for (uint64_t days : {max_days + 1, UINT64_MAX}) {
        SCOPED_TRACE(days);
        Outcome o = sign({"--key-id", "k", "--version", "1", "--expires-days", std::to_string(days), a});
        EXPECT_EQ(o.code, 101);
        EXPECT_EQ(o.message, "--expires-days <n>: expiry overflows u64 milliseconds");
        EXPECT_FALSE(exists(dir / "a.bin.release.json"));
    }
    Outcome o = sign({"--key-id", "k", "--version", "1", "--expires-days", std::to_string(max_days), a});
    ASSERT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(envelope(dir / "a.bin.release.json").metadata_json,
              metadata_text(1, kNow + max_days * kDay, "k", kAbcSha));
}

TEST_F(ReleaseCmds, SignStopsAtTheFirstFailingArtifactKeepingEarlierEnvelopes) {
    std::string a = dir.write("a.bin", "abc");
    // The three artifacts are processed in order. dir.write creates c.bin while the words are
    // built, so only the missing middle file fails. The envelope for a stays, and c is never
    // reached.
    Outcome o = sign({"--key-id", "k", "--version", "1", a, dir / "missing.bin", dir.write("c.bin", "c")});
    EXPECT_EQ(o.code, 101);
    EXPECT_EQ(o.message, "read artifact: No such file or directory (os error 2)");
    EXPECT_TRUE(exists(dir / "a.bin.release.json"));
    EXPECT_FALSE(exists(dir / "c.bin.release.json"));

    // A folder at the envelope path makes the write fail with EISDIR, so write errors stop the
    // command just as read errors do.
    ASSERT_TRUE(create_dir_all(dir / "c.bin.release.json"));
    o = sign({"--key-id", "k", "--version", "1", dir / "c.bin"});
    EXPECT_EQ(o.code, 101);
    EXPECT_EQ(o.message, "write: Is a directory (os error 21)");
}

// The seed is checked before any artifact is read: the message names the seed variable rather than
// the missing file, and no "signing as" line is printed.
TEST_F(ReleaseCmds, SignWithoutSeedStopsBeforeReadingArtifacts) {
    Outcome o = testing::run_handler(
        [&](Ctx& c) {
            release_sign(c, {"--key-id", "k", "--version", "1", dir / "missing.bin"});
        },
        Env::from({{"TMPDIR", tmp}}));
    ASSERT_EQ(o.code, 101) << "no stop";
    EXPECT_TRUE(o.message.starts_with("set VEK_RELEASE_SEED_CMD (")) << o.message;
    EXPECT_EQ(o.out, "");
}

class Verify : public ReleaseCmds {
  protected:
    std::string artifact, signed_file;
    // Signs a.bin as version 7 under the table's primary id at kNow, with the default expiry, so
    // every Verify case starts from a valid envelope.
    void SetUp() override {
        ReleaseCmds::SetUp();
        artifact = dir.write("a.bin", "abc");
        ASSERT_EQ(sign({"--key-id", "rel-primary-2026", "--version", "7", artifact}).code, 0);
        signed_file = artifact + ".release.json";
    }
    std::string verified_line(const std::string& key_id = "rel-primary-2026") const {
        return "metadata VERIFIED: version=7 channel=stable key_id=" + key_id + " sha256=" + kAbcSha + "\n";
    }
};

TEST_F(Verify, Outcomes) {
    std::string wrong = dir.write("wrong.bin", "abd");
    std::string tampered = dir / "tampered.json";
    {
        SignedRelease s = envelope(signed_file);
        // Adding a space after the opening brace leaves the decoded values unchanged but changes
        // the signed bytes, so only the signature check can catch it.
        s.metadata_json.insert(1, " ");  // decodes to the same values
        ASSERT_TRUE(write_whole(tampered, encode_signed_release(s)));
    }
    std::string unknown = dir.write("u.bin", "abc");
    // Signed with the test seed under an id that kTable does not hold, so the result is "unknown
    // signing key id" and not a failed signature.
    ASSERT_EQ(sign({"--key-id", "rel-other", "--version", "7", unknown}).code, 0);
    // Valid JSON but not an envelope, so the parse error is reported with code 101 rather than as
    // a rejection.
    dir.write("bad.json", "[1]");
    const std::string mismatch = std::string("artifact REJECTED: artifact digest mismatch: signed ") +
                                 kAbcSha + ", actual " + sha256_hex(std::string_view("abd")) + "\n";
    struct Case {
        const char* name;
        Words words;
        int code;
        std::string out, err, message;
    };
    const std::vector<Case> cases = {
        {"metadata only", {signed_file}, 0, verified_line(), "", ""},
        {"with artifact",
         {signed_file, artifact},
         0,
         verified_line() + "artifact VERIFIED: " + artifact + "\n",
         "",
         ""},
        {"current version 6", {"--current-version", "6", signed_file}, 0, verified_line(), "", ""},
        {"current version 7",
         {signed_file, "--current-version", "7", artifact},
         1,
         "",
         "metadata REJECTED: rollback rejected: candidate 7 not greater than current 7\n",
         ""},
        {"current version given twice",
         {"--current-version", "9", "--current-version", "+6", signed_file},
         0,
         verified_line(),
         "",
         ""},
        {"unknown key id",
         {unknown + ".release.json"},
         1,
         "",
         "metadata REJECTED: unknown signing key id rel-other\n",
         ""},
        {"tampered metadata",
         {tampered, artifact},
         1,
         "",
         "metadata REJECTED: signature did not verify\n",
         ""},
        {"wrong artifact", {signed_file, wrong}, 1, verified_line(), mismatch, ""},
        {"last artifact word wins",
         {signed_file, wrong, artifact},
         0,
         verified_line() + "artifact VERIFIED: " + artifact + "\n",
         "",
         ""},
        {"no words", {}, 101, "", "", "usage: release-verify <signed.json> [artifact]"},
        {"only an option",
         {"--current-version", "1"},
         101,
         "",
         "",
         "usage: release-verify <signed.json> [artifact]"},
        {"bad current version",
         {signed_file, "--current-version", "x"},
         101,
         "",
         "",
         "--current-version <u64>"},
        {"missing current version",
         {signed_file, "--current-version"},
         101,
         "",
         "",
         "--current-version <u64>"},
        {"missing signed file",
         {dir / "none.json"},
         101,
         "",
         "",
         "read signed metadata: No such file or directory (os error 2)"},
        {"not a SignedRelease",
         {dir / "bad.json"},
         101,
         "",
         "",
         "parse SignedRelease JSON: invalid type: integer `1`, expected a string at line 1 column 2"},
        {"missing artifact",
         {signed_file, dir / "none.bin"},
         101,
         verified_line(),
         "",
         "read artifact: No such file or directory (os error 2)"},
        {"artifact not read after rejection",
         {tampered, dir / "none.bin"},
         1,
         "",
         "metadata REJECTED: signature did not verify\n",
         ""},
    };
    // The rules covered by these cases: the candidate version must be strictly greater than
    // --current-version, and the later of two --current-version values wins. A digest mismatch
    // still prints the verified metadata line before failing with code 1. When more than one
    // artifact is given, the last one is used. A rejected envelope stops the run before the
    // artifact is read, so a missing artifact is not reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = verify(c.words);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.message, c.message);
    }
}

TEST_F(Verify, ZeroDaysExpireAfterTheSigningMillisecond) {
    std::string z = dir.write("z.bin", "abc");
    // Zero days makes expires_at_ms equal kNow, the signing millisecond.
    ASSERT_EQ(sign({"--key-id", "rel-primary-2026", "--version", "7", "--expires-days", "0", z}).code, 0);
    EXPECT_EQ(verify({z + ".release.json"}).code, 0);
    // One millisecond later the release is rejected, while at kNow it passed, so a release is
    // still valid at exactly its expiry time.
    Outcome later = verify({z + ".release.json"}, kNow + 1);
    EXPECT_EQ(later.code, 1);
    EXPECT_EQ(later.err, "metadata REJECTED: release metadata expired (" + std::to_string(kNow + 1) + " > " +
                             std::to_string(kNow) + ")\n");
}

TEST_F(Verify, BuiltInKeysAreTheDefault) {
    // The product's own keys do not include the test key, whatever id it is signed under.
    Outcome o = run([&](Ctx& c) { release_verify(c, {signed_file}); });
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err == "metadata REJECTED: signature did not verify\n") << o.err;
}

// The keys file in the temporary folder pins the test key under the id that the table gives to
// another key; it counts only when it is surely ours.
class KeysFile : public Verify {
  protected:
    std::string keys_path;
    // The table maps the primary id to the other key, so without the file verification fails. The
    // file contents pin the signing key under that id and turn the result into a pass.
    void SetUp() override {
        Verify::SetUp();
        const std::array<ReleaseKeyEntry, 1> other = {{{"rel-primary-2026", kOtherPublic}}};
        table = other;
        keys_path = release_verify_keys_path(env());
        EXPECT_EQ(keys_path, tmp + "/vek-release-verify-no-such-keys.json");
        contents = std::string(R"({"keys":{"rel-primary-2026":")") + kPublic + R"("}})";
    }
    std::array<ReleaseKeyEntry, 1> table{};
    std::string contents;

    Outcome verify_with_file() {
        return run([&](Ctx& c) { release_verify_with_keys(c, {signed_file}, table); });
    }
};

// A regular file owned by this user with mode 0644 is honoured: its key overrides the table entry
// for the same id.
TEST_F(KeysFile, AnOwnedFileWritableOnlyByUsIsHonoured) {
    EXPECT_EQ(verify_with_file().code, 1);  // without the file
    dir.write("tmp/vek-release-verify-no-such-keys.json", contents);
    ASSERT_EQ(::chmod(keys_path.c_str(), 0644), 0);
    Outcome o = verify_with_file();
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, verified_line());
}

// Each file here would pin the right key, yet the signature still fails, so the file was skipped.
// Even a symlink to a private file of ours is refused.
TEST_F(KeysFile, FilesOthersCouldHavePlacedAreIgnored) {
    struct Case {
        const char* name;
        void (*prepare)(const std::string& path, const std::string& contents, const std::string& dir);
    };
    const std::vector<Case> cases = {
        {"group-writable",
         [](const std::string& p, const std::string& c, const std::string&) {
             ASSERT_TRUE(write_whole(p, c));
             ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
         }},
        {"writable by others",
         [](const std::string& p, const std::string& c, const std::string&) {
             ASSERT_TRUE(write_whole(p, c));
             ASSERT_EQ(::chmod(p.c_str(), 0646), 0);
         }},
        {"symlink to an owned file",
         [](const std::string& p, const std::string& c, const std::string& d) {
             std::string real = d + "/real-keys.json";
             ASSERT_TRUE(write_whole(real, c));
             ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
             ASSERT_EQ(::symlink(real.c_str(), p.c_str()), 0);
         }},
        {"a folder", [](const std::string& p, const std::string&,
                        const std::string&) { ASSERT_TRUE(create_dir_all(p)); }},
        {"a FIFO (never blocks)", [](const std::string& p, const std::string&,
                                     const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"not JSON",
         [](const std::string& p, const std::string&, const std::string&) {
             ASSERT_TRUE(write_whole(p, "{"));
             ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)remove_dir_all(keys_path);
        // Clears whatever the previous case left at the path, whether a file, folder, FIFO or
        // link, before the new one is prepared.
        c.prepare(keys_path, contents, dir.path());
        Outcome o = verify_with_file();
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "metadata REJECTED: signature did not verify\n");
    }
}

TEST_F(KeysFile, AFileOfAnotherOwnerIsIgnored) {
    // Only root can hand the file to another uid, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    ASSERT_TRUE(write_whole(keys_path, contents));
    ASSERT_EQ(::chmod(keys_path.c_str(), 0644), 0);
    ASSERT_EQ(::chown(keys_path.c_str(), 12345, 12345), 0);
    Outcome o = verify_with_file();
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "metadata REJECTED: signature did not verify\n");
}

TEST_F(KeysFile, RevocationAndBadKeysInAnOwnedFileApply) {
    // "zz" is not a valid key, so it is skipped with a warning and the table key for the primary
    // id stays. Revoking the recovery id does not touch the primary id, so verification passes.
    ASSERT_TRUE(
        write_whole(keys_path, R"({"keys":{"rel-primary-2026":"zz"},"revoked":["rel-recovery-2026"]})"));
    ASSERT_EQ(::chmod(keys_path.c_str(), 0600), 0);
    Outcome o = run([&](Ctx& c) { release_verify_with_keys(c, {signed_file}, kTable); });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "RELEASE_KEY_BAD:rel-primary-2026 \xE2\x80\x94 skipped (not a valid key)\n");
    // Revoking the primary id, with no keys given, rejects the envelope even though the table key
    // still matches its signature.
    ASSERT_TRUE(write_whole(keys_path, R"({"revoked":["rel-primary-2026"]})"));
    o = run([&](Ctx& c) { release_verify_with_keys(c, {signed_file}, kTable); });
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "metadata REJECTED: revoked signing key id rel-primary-2026\n");
}

}  // namespace
}  // namespace quarn

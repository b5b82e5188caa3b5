// The release trust chain through the real binary: a new key, a signed artifact, and verification
// against a key pinned in an owned keys file in a private temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "base/io.hpp"
#include "base/process.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::read_file;
using testing::run_program;

// Only the escapes a compact metadata text with plain ASCII values can hold.
std::string json_string_value(const std::string& doc, const std::string& member) {
    // Finds the first "member": " with exactly one space after the colon, then copies characters
    // up to the next unescaped quote. It returns an empty string when the member is absent, so the
    // callers' size and prefix assertions catch a missing field.
    std::string head = "\"" + member + "\": \"";
    size_t at = doc.find(head);
    if (at == std::string::npos) return {};
    std::string out;
    for (size_t i = at + head.size(); i < doc.size() && doc[i] != '"'; ++i) {
        if (doc[i] == '\\') ++i;
        out += doc[i];
    }
    return out;
}

// Turns each pair of hex digits into one byte, so "0a7f" gives the bytes 0x0a and 0x7f. An odd
// final digit is ignored, and std::stoi throws on a pair that is not hex.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Each test starts from a fresh key pair made by release-keygen and an a.bin signed with it at
// version 7. The public key, seed and digest captured in SetUp are therefore valid in every test.
class ReleaseChain : public ::testing::Test {
  protected:
    testing::TempDir t;
    // work is the binary's working folder and holds a.bin and its envelope. tmp is handed to
    // clean_env on every run and also holds the pinned keys file.
    std::string work = t / "work", tmp = t / "tmp";
    std::string public_hex, seed_hex;
    // The tests show that release-verify reads this path: pin_key writes it, and without it the
    // key id k is unknown.
    std::string keys_path = t / "tmp/vek-release-verify-no-such-keys.json";
    // The sha256 that release-sign printed for a.bin, reused to build the expected verify and
    // rejection lines.
    std::string digest;

    void SetUp() override {
        ASSERT_TRUE(create_dir_all(work));
        // Made with plain mkdir and mode 0700, rather than create_dir_all, so the folder holding
        // the pinned keys file is private to this user.
        ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
        auto keygen = quarn({"release-keygen", "k"});
        ASSERT_EQ(keygen.code, 0) << keygen.err;
        std::smatch m;
        // The key id line and both 64-digit lowercase hex values must appear in exactly this
        // layout, followed by a blank line. [\s\S]* then accepts any further text, newlines
        // included, which a plain dot would not.
        static const std::regex head(
            "key_id:     k\npublic_hex: ([0-9a-f]{64})\nseed_hex:   ([0-9a-f]{64})\n\n[\\s\\S]*");
        ASSERT_TRUE(std::regex_match(keygen.out, m, head)) << keygen.out;
        public_hex = m[1];
        seed_hex = m[2];

        t.write("work/a.bin", "artifact bytes\n");
        // The seed reaches the binary only through the environment, never on the command line.
        auto sign = quarn({"release-sign", "--key-id", "k", "--version", "7", "a.bin"},
                          {{"VEK_RELEASE_SEED", seed_hex}});
        ASSERT_EQ(sign.code, 0) << sign.err;
        static const std::regex signed_line(
            "signed a\\.bin \\(sha256 ([0-9a-f]{64})\\) -> a\\.bin\\.release\\.json\n");
        // The sign output must be exactly two lines: the signing-as line naming our public key,
        // then the signed line whose captured group is the artifact digest.
        std::string first = "signing as: " + public_hex + " (key_id k)\n";
        ASSERT_TRUE(sign.out.starts_with(first)) << sign.out;
        std::string rest = sign.out.substr(first.size());
        ASSERT_TRUE(std::regex_match(rest, m, signed_line)) << sign.out;
        digest = m[1];
        EXPECT_EQ(sign.err, "");
    }

    testing::RunResult quarn(const std::vector<std::string>& args,
                             std::vector<std::pair<std::string, std::string>> extra = {}) {
        // Every run gets the same minimal environment. The extra pairs are set afterwards, so they
        // add to it or override it.
        Env env = testing::clean_env("/usr/bin:/bin", t.path(), tmp);
        for (const auto& [k, v] : extra) env.set(k, v);
        return run_program(QUARN_BIN, args, work, env);
    }

    // Writes a keys file that maps key id k to this test's public key. The exact mode is set
    // afterwards, so the mode under test does not depend on how write_whole creates the file.
    void pin_key(mode_t mode) {
        ASSERT_TRUE(write_whole(keys_path, R"({"keys":{"k":")" + public_hex + R"("}})"));
        ASSERT_EQ(::chmod(keys_path.c_str(), mode), 0);
    }

    std::string verified() const {
        // The first stdout line of a successful metadata check. Version 7 comes from SetUp's
        // signing, and channel stable is what the binary reports for it.
        return "metadata VERIFIED: version=7 channel=stable key_id=k sha256=" + digest + "\n";
    }
};

TEST_F(ReleaseChain, VerifiesWhenThePinnedKeyIsOurs) {
    // Mode 0644 lets group and others read but not write, and the pin still counts.
    pin_key(0644);
    auto r = quarn({"release-verify", "a.bin.release.json", "a.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, verified() + "artifact VERIFIED: a.bin\n");
    EXPECT_EQ(r.err, "");
}

// Every verification failure exits with 1, which differs from the 101 that other failures give in
// later tests.
TEST_F(ReleaseChain, RejectionsExitWithOne) {
    pin_key(0600);
    std::string envelope = read_file(work + "/a.bin.release.json");
    std::string tampered = envelope;
    // The envelope stores the metadata as an escaped JSON string, so the member appears as
    // \"version\":7, 13 characters counting both backslashes. Replacing it with the same-length
    // text for 8 changes the signed bytes and nothing else.
    size_t at = tampered.find("\\\"version\\\":7");
    ASSERT_NE(at, std::string::npos);
    tampered.replace(at, 13, "\\\"version\\\":8");
    t.write("work/tampered.json", tampered);
    t.write("work/b.bin", "other bytes\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
    };
    // The wrong-artifact case passes the metadata check first, so its stdout still holds the
    // verified line. The rollback case shows that a candidate equal to --current-version is
    // refused: the version must be strictly greater.
    const std::vector<Case> cases = {
        {"tampered metadata",
         {"release-verify", "tampered.json", "a.bin"},
         "",
         "metadata REJECTED: signature did not verify\n"},
        {"wrong artifact",
         {"release-verify", "a.bin.release.json", "b.bin"},
         verified(),
         "artifact REJECTED: artifact digest mismatch: signed " + digest + ", actual "},
        {"rollback",
         {"release-verify", "--current-version", "7", "a.bin.release.json", "a.bin"},
         "",
         "metadata REJECTED: rollback rejected: candidate 7 not greater than current 7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = quarn(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, c.out);
        // Only a prefix is compared, because the digest-mismatch message goes on to name the
        // actual digest of b.bin.
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
}

TEST_F(ReleaseChain, KeysFilesOthersCouldPlantAreIgnored) {
    const std::string unknown = "metadata REJECTED: unknown signing key id k\n";
    // With no keys file at all and no artifact argument, only the metadata is checked, and it
    // fails on the key id.
    auto none = quarn({"release-verify", "a.bin.release.json"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, unknown);

    // A link to a file that would otherwise count.
    std::string real = t / "real-keys.json";
    ASSERT_TRUE(write_whole(real, R"({"keys":{"k":")" + public_hex + R"("}})"));
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    // The target is private and holds the right key, so only the link itself can be the reason for
    // the rejection.
    ASSERT_EQ(::symlink(real.c_str(), keys_path.c_str()), 0);
    auto link = quarn({"release-verify", "a.bin.release.json"});
    EXPECT_EQ(link.code, 1);
    EXPECT_EQ(link.err, unknown);
    // Removed so that pin_key below writes a regular file at the path instead of writing through
    // the link.
    ASSERT_EQ(::unlink(keys_path.c_str()), 0);

    // The check reads the mode bits, so it holds for root as well.
    for (mode_t mode : {0664, 0646, 0666}) {
        SCOPED_TRACE(mode);
        // Each pass rewrites the file and sets a mode with group or other write permission, which
        // must make the pin be ignored.
        pin_key(mode);
        auto r = quarn({"release-verify", "a.bin.release.json"});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, unknown);
    }
}

// Checks that the envelope's signature is a plain Ed25519 signature over the metadata text by
// handing the same bytes to openssl and to Python's cryptography package. The test passes when at
// least one of them ran and skips when neither did.
TEST_F(ReleaseChain, IndependentVerifiersAcceptTheSignature) {
    std::string envelope = read_file(work + "/a.bin.release.json");
    std::string metadata = json_string_value(envelope, "metadata_json");
    std::string signature = json_string_value(envelope, "signature_hex");
    // An Ed25519 signature is 64 bytes, which is 128 hex digits.
    ASSERT_EQ(signature.size(), 128u);
    // The signature covers these exact bytes, so the unescaped metadata must begin with version
    // and channel in this order.
    ASSERT_TRUE(metadata.starts_with("{\"version\":7,\"channel\":\"stable\",")) << metadata;
    t.write("msg", metadata);
    t.write("sig", unhex(signature));
    t.write("pub.der", unhex("302a300506032b6570032100" + public_hex));  // SubjectPublicKeyInfo of Ed25519
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), tmp);
    bool ran = false;

    Outcome ossl =
        output(Command("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", t / "pub.der", "-keyform", "DER",
                                   "-rawin", "-in", t / "msg", "-sigfile", t / "sig"}),
               env);
    // started() is false when openssl could not be run; in that case this check is left out rather
    // than failed.
    if (ossl.started()) {
        ran = true;
        EXPECT_TRUE(ossl.success()) << ossl.out << ossl.err;
        EXPECT_NE(ossl.out.find("Signature Verified Successfully"), std::string::npos) << ossl.out;
    }

    // The script reads the envelope with Python's own JSON parser, independent of
    // json_string_value. key.verify raises on a bad signature, so ok is printed only on success.
    const char* script =
        "import json, sys\n"
        "from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey\n"
        "env = json.load(open(sys.argv[1]))\n"
        "key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[2]))\n"
        "key.verify(bytes.fromhex(env['signature_hex']), env['metadata_json'].encode())\n"
        "print('ok')\n";
    Outcome py = output(Command("python3", {"-c", script, work + "/a.bin.release.json", public_hex}), env);
    // python3 without the cryptography package fails on the import, which counts as not run; any
    // other failure counts as a real failure.
    if (py.started() && py.err.find("No module named 'cryptography'") == std::string::npos) {
        ran = true;
        EXPECT_TRUE(py.success()) << py.err;
        EXPECT_EQ(py.out, "ok\n");
    }
    if (!ran) GTEST_SKIP() << "neither openssl nor python3 with cryptography is installed";
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A forged key id or a control character in a path must not print a line of its own, nor move a
// terminal's cursor; each report line arrives in one piece.
TEST_F(ReleaseChain, OutsideTextCannotForgeReportLines) {
    std::string forged_id = "x\nmetadata VERIFIED: version=99 channel=stable key_id=k\r\x1b[2K";
    // The key_id member holds JSON escapes for a line break, a carriage return and an escape
    // character, so after decoding it carries text that could pass for a VERIFIED line. The
    // signature is a dummy, and the expected rejection names the key id.
    std::string metadata =
        R"({"version":9,"channel":"stable","expires_at_ms":1,"key_id":")" +
        std::string("x\\nmetadata VERIFIED: version=99 channel=stable key_id=k\\r\\u001b[2K") +
        R"(","artifact_sha256":"00","brain_ipc_version":1,"broker_resource_abi":1,"product_version":""})";
    std::string doc = "{\"metadata_json\":\"";
    // Wraps the metadata as a JSON string value by escaping quotes and backslashes. The text \n in
    // the metadata becomes \\n here, so decoding the envelope gives back \n, and decoding the
    // metadata then gives a real line break.
    for (char c : metadata) {
        if (c == '"' || c == '\\') doc += '\\';
        doc += c;
    }
    doc += "\",\"signature_hex\":\"00\"}";
    t.write("work/forged.json", doc);
    auto r = quarn({"release-verify", "forged.json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "metadata REJECTED: unknown signing key id x\\nmetadata VERIFIED: version=99 channel=stable "
              "key_id=k\\r\\u{1b}[2K\n");

    // A signed artifact whose name holds a line break: the signed line names it escaped.
    t.write("work/odd\nname", "bytes\n");
    // The file name contains a real line break, and signing must still succeed.
    auto sign = quarn({"release-sign", "--key-id", "k", "--version", "8", "odd\nname"},
                      {{"VEK_RELEASE_SEED", seed_hex}});
    ASSERT_EQ(sign.code, 0) << sign.err;
    // Both the signed name and the envelope name, which is the artifact name plus .release.json,
    // are shown escaped.
    EXPECT_NE(sign.out.find("signed odd\\nname (sha256 "), std::string::npos) << sign.out;
    EXPECT_NE(sign.out.find(" -> odd\\nname.release.json\n"), std::string::npos) << sign.out;
}

TEST_F(ReleaseChain, DiskFloorLabelIsEscaped) {
    // A floor of 0 GB lets the check pass, leaving the label as the only text under test; its line
    // break must be escaped.
    auto r = quarn({"disk-floor", "--path", work, "--floor-gb", "0", "--label", "lane\nRESOURCE=disk ok"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(" label=lane\\nRESOURCE=disk ok\n")) << r.out;
    // Exactly one newline means the whole report is a single line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

// FIFOs where data files are expected fail at once ("not a regular file") instead of hanging.
TEST_F(ReleaseChain, FifosInPlaceOfDataFilesFailAtOnce) {
    // Pinned so that the verify cases given a.bin.release.json get past the metadata check to the
    // artifact read.
    pin_key(0600);
    ASSERT_EQ(::mkfifo((work + "/pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // /dev/zero is a character device that never ends, so reading it through would never finish.
    const std::vector<Case> cases = {
        {"signed file", {"release-verify", "pipe"}, "read signed metadata: not a regular file\n"},
        {"verified artifact",
         {"release-verify", "a.bin.release.json", "pipe"},
         "read artifact: not a regular file\n"},
        {"device as artifact",
         {"release-verify", "a.bin.release.json", "/dev/zero"},
         "read artifact: not a regular file\n"},
        {"signed artifact",
         {"release-sign", "--key-id", "k", "--version", "8", "pipe"},
         "read artifact: not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run is wrapped in timeout 10, so a hang ends with timeout's own exit code instead
        // of stalling the suite. The expected 101 shows the binary stopped by itself.
        std::vector<std::string> args = {"10", QUARN_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Env env = testing::clean_env("/usr/bin:/bin", t.path(), tmp);
        env.set("VEK_RELEASE_SEED", seed_hex);
        auto r = run_program("timeout", args, work, env);
        EXPECT_EQ(r.code, 101) << r.err;
        // ends_with is used because the message comes after other stderr text.
        EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
    }
}

// A link planted at <artifact>.release.json is replaced, and its target is left alone.
TEST_F(ReleaseChain, SigningReplacesALinkInsteadOfWritingThroughIt) {
    std::string victim = t.write("victim", "someone else's file\n");
    // SetUp left a real envelope here, and symlink fails on an existing path, so the envelope is
    // removed first.
    ASSERT_EQ(::unlink((work + "/a.bin.release.json").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (work + "/a.bin.release.json").c_str()), 0);
    auto r =
        quarn({"release-sign", "--key-id", "k", "--version", "8", "a.bin"}, {{"VEK_RELEASE_SEED", seed_hex}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_file(victim), "someone else's file\n");
    struct stat st {};
    // lstat does not follow links, so S_ISREG shows the link was replaced by a regular file rather
    // than written through.
    ASSERT_EQ(::lstat((work + "/a.bin.release.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(read_file(work + "/a.bin.release.json").find("metadata_json"), std::string::npos);
    // No temporary file is left beside it.
    auto entries = list_dir_sorted(work);
    ASSERT_TRUE(entries);
    // Any name containing .tmp. would be a temporary file left behind by the signing run.
    for (const auto& e : *entries) EXPECT_EQ(e.name.find(".tmp."), std::string::npos) << e.name;
}

// An argument error never runs the seed command or prints "signing as:".
TEST_F(ReleaseChain, ExpiryOverflowStopsBeforeTheSeedCommand) {
    // The seed command creates this file, so its absence shows the command never ran.
    std::string marker = t / "seed-command-ran";
    // 18446744073709551615 is the largest u64, 2^64 - 1; that many days expressed in milliseconds
    // cannot fit in a u64.
    auto r = quarn({"release-sign", "--key-id", "k", "--version", "8", "--expires-days",
                    "18446744073709551615", "a.bin"},
                   {{"VEK_RELEASE_SEED_CMD", "touch " + marker + "; echo " + seed_hex}});
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.out, "");
    // The leading newline pins the overflow message as a whole final line of stderr.
    EXPECT_TRUE(r.err.ends_with("\n--expires-days <n>: expiry overflows u64 milliseconds\n")) << r.err;
    EXPECT_FALSE(exists(marker));
}

// A seed command that leaves a background process holding its output open does not hang signing.
// The binary reads the pipes for at most 2 s after the command exits; the background process holds
// them for 60 s; the limit lies far from both, leaving room for a loaded machine.
TEST_F(ReleaseChain, SeedCommandWithABackgroundChildDoesNotHang) {
    const std::chrono::seconds drain_bound{2};
    auto start = std::chrono::steady_clock::now();
    // The seed command prints the seed and exits at once, while sleep 60 runs on in the background
    // with the same stdout, so the pipe stays open long after the command itself is done.
    auto r = quarn({"release-sign", "--key-id", "k", "--version", "8", "a.bin"},
                   {{"VEK_RELEASE_SEED_CMD", "sleep 60 & echo " + seed_hex}});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("signing as: " + public_hex)) << r.out;
    // The limit is 20 s, ten times the drain bound, yet only a third of the 60 s the background
    // process would hold the pipe.
    EXPECT_LT(took, 10 * drain_bound);
}

// Hashing streams the artifact: a file larger than the address space allows is still checked.
TEST_F(ReleaseChain, LargeArtifactIsHashedAsAStream) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be combined with the address sanitizer";
#else
    pin_key(0600);
    std::string big = work + "/big.bin";
    ASSERT_TRUE(write_whole(big, ""));
    // Makes a 512 MiB file by extending an empty one: off_t{512} << 20 is 536,870,912 bytes. Its
    // zero bytes cannot match a.bin's signed digest.
    ASSERT_EQ(::truncate(big.c_str(), off_t{512} << 20), 0);
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), tmp);
    // ulimit -v 300000 caps the address space at 300000 KiB, about 293 MiB, which is below the
    // file's size. exec keeps that limit on the binary, passed in as $0, so reading the whole file
    // into memory would fail instead of reaching the digest mismatch.
    auto r = run_program(
        "sh", {"-c", "ulimit -v 300000; exec \"$0\" release-verify a.bin.release.json big.bin", QUARN_BIN},
        work, env);
    EXPECT_EQ(r.code, 1) << r.err;
    // The metadata still verifies; only the artifact is rejected, with exit 1 and its digest
    // compared against the signed one.
    EXPECT_EQ(r.out, verified());
    EXPECT_TRUE(r.err.starts_with("artifact REJECTED: artifact digest mismatch: signed " + digest)) << r.err;
#endif
}

}  // namespace
}  // namespace quarn

/*
 * Tests the lab debug commands: debug-pin merging a public key into a node's release-keys.json,
 * debug-mark-applied writing applied state, and the option checks of debug-pin, debug-mark-applied
 * and debug-rollout. Most tests run the CLI inside a TempDir, then read files back, list folders,
 * or check that a folder was never created. pin_debug_key is also tested alone against exact JSON
 * text. The written keys file is loaded with load_trust_store to show the node takes the pinned
 * key.
 */
#include "quarn/src/debug_cmds.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "platform/dir_handle.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

// RFC 8032 section 7.1, TEST 1.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The key id every expected JSON text names in its keys object.
const std::string kId = "dev-debug-2026";

// Replaces every <K>, so expected texts are written once and filled with either case of the key.
std::string with_key(std::string text, const std::string& key = kPublic) {
    for (size_t at; (at = text.find("<K>")) != std::string::npos;) text.replace(at, 3, key);
    return text;
}

// A command line that stops with `message` before it writes anything.
struct StopCase {
    const char* name;
    std::vector<std::string> words;
    std::string message;
};

std::string upper(std::string s) {
    // Casts through unsigned char because std::toupper takes only values that fit an unsigned char
    // or EOF; used to show uppercase hex is accepted.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The expected bytes come from Python (json.loads, the same changes, json.dumps(indent=2,
// ensure_ascii=False)), except the lexeme row, where Python would rewrite the numbers.
TEST(DebugPin, MergesIntoWhateverTheKeysFileHeld) {
    // The output when there is nothing to merge into: keys, then channel, then revoked.
    const std::string fresh =
        "{\n  \"keys\": {\n    \"dev-debug-2026\": \"<K>\"\n  },\n  \"channel\": \"debug\",\n  "
        "\"revoked\": []\n}";
    struct Case {
        const char* name;
        std::optional<std::string> existing;
        std::string want;
    };
    // Existing members keep their places and values; missing keys, channel and revoked are
    // appended in that order, and a non-object keys is replaced where it stands.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, fresh},
        {"empty object", "{}", fresh},
        {"members keep their places", R"({"channel":"stable","revoked":["a","b"],"note":1})",
         "{\n  \"channel\": \"debug\",\n  \"revoked\": [\n    \"a\",\n    \"b\"\n  ],\n  \"note\": 1,\n  "
         "\"keys\": "
         "{\n    \"dev-debug-2026\": \"<K>\"\n  }\n}"},
        {"keys not an object is replaced in place", R"({"keys":5,"channel":"stable"})", fresh},
        {"null revoked is kept", R"({"revoked":null})",
         "{\n  \"revoked\": null,\n  \"keys\": {\n    \"dev-debug-2026\": \"<K>\"\n  },\n  \"channel\": "
         "\"debug\"\n}"},
        {"duplicate member keeps its first place", R"({"channel":"a","keys":{"x":"1"},"channel":"b"})",
         "{\n  \"channel\": \"debug\",\n  \"keys\": {\n    \"x\": \"1\",\n    \"dev-debug-2026\": \"<K>\"\n  "
         "},\n  "
         "\"revoked\": []\n}"},
        {"same id keeps its place", R"({"keys":{"other":"o","dev-debug-2026":"old"}})",
         "{\n  \"keys\": {\n    \"other\": \"o\",\n    \"dev-debug-2026\": \"<K>\"\n  },\n  \"channel\": "
         "\"debug\",\n  "
         "\"revoked\": []\n}"},
        {"numbers keep their text", R"({"note":1.50,"big":1E2})",
         "{\n  \"note\": 1.50,\n  \"big\": 1E2,\n  \"keys\": {\n    \"dev-debug-2026\": \"<K>\"\n  },\n  "
         "\"channel\": "
         "\"debug\",\n  \"revoked\": []\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // pin_debug_key takes the old text or nullopt and returns the new text; no file is
        // involved.
        auto pinned = pin_debug_key(c.existing, kId, kPublic);
        ASSERT_TRUE(pinned) << pinned.error();
        EXPECT_EQ(*pinned, with_key(c.want));
    }
}

TEST(DebugPin, WritesTheFileAtomicallyAndTheNodeTrustsTheKey) {
    testing::TempDir t;
    std::string home = t / "home";
    std::string identity = join(home, "identity");
    std::string keys = join(identity, "release-keys.json");
    auto first =
        testing::run_cli({"debug-pin", "--key-id", kId, "--public-key", upper(kPublic), "--home", home});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, "debug-pinned node release policy: " + keys + "\n");
    EXPECT_EQ(testing::read_file(keys),
              with_key("{\n  \"keys\": {\n    \"dev-debug-2026\": \"<K>\"\n  },\n  \"channel\": "
                       "\"debug\",\n  \"revoked\": []\n}",
                       upper(kPublic)));

    // The file's number on its volume (0: unreadable).
    auto file_number = [&]() -> uint64_t {
        // Returns 0 when the folder or file cannot be read, so the ASSERT below also shows the
        // file exists.
        auto folder = platform::DirHandle::open(identity);
        if (!folder) return 0;
        auto info = folder->stat("release-keys.json");
        return info ? info->inode : 0;
    };
    uint64_t before = file_number();
    ASSERT_NE(before, 0u);
    // A second pin must swap in a new file; a changed inode shows it was replaced rather than
    // rewritten in place.
    auto second = testing::run_cli({"debug-pin", "--key-id", kId, "--public-key", kPublic, "--home", home});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(before, file_number()) << "replaced by a new file, not rewritten in place";
    auto entries = list_dir_sorted(identity);
    ASSERT_TRUE(entries);
    // No temporary file is left; the lock file of the update stays.
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "release-keys.json");
    EXPECT_EQ((*entries)[1].name, "release-keys.json.lock");

    std::ostringstream err;
    // Loads with the node's own reader; any warning would appear in err.
    TrustStore store = load_trust_store(keys, 0, testing::kTestNowMs, err);
    EXPECT_EQ(store.channel, "debug");
    ASSERT_TRUE(store.keys.contains(kId));
    // parse_public_key_hex compares decoded bytes, so the uppercase text stored earlier and the
    // lowercase constant agree.
    EXPECT_EQ(store.keys.at(kId), *parse_public_key_hex(kPublic));
    EXPECT_EQ(err.str(), "");
}

TEST(DebugPin, StopsBeforeTouchingTheHomeFolder) {
    testing::TempDir t;
    std::string home = t / "home";
    // Every case stops with 101 and leaves home absent, so option and key checks all run before
    // any folder is made.
    const std::vector<StopCase> cases = {
        {"unknown word first", {"--channel", "x", "--public-key", "zz"}, "unknown arg --channel"},
        {"no key id", {"--public-key", kPublic}, "--key-id <id>"},
        {"trailing key id", {"--key-id", kId, "--public-key", kPublic, "--key-id"}, "--key-id <id>"},
        {"no public key", {"--key-id", kId}, "--public-key <ed25519-public-key-hex>"},
        {"62 digits",
         {"--key-id", kId, "--public-key", kPublic.substr(0, 62)},
         "debug public key must be valid: Malformed(\"public key is 31 bytes, want 32\")"},
        {"63 digits",
         {"--key-id", kId, "--public-key", kPublic.substr(0, 63)},
         "debug public key must be valid: Malformed(\"hex length 63 is odd\")"},
        {"bad digit",
         {"--key-id", kId, "--public-key", "z" + kPublic.substr(1)},
         "debug public key must be valid: Malformed(\"non-hex byte 0x7a\")"},
        {"no curve point",
         {"--key-id", kId, "--public-key", "02" + std::string(62, '0')},
         "debug public key must be valid: Malformed(\"signature error: Cannot decompress Edwards point\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"debug-pin", "--home", home};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto r = testing::run_cli(args);
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(exists(home));
    }
}

// A keys file that is there but cannot be taken as one is left as it is: rewriting it would drop
// its keys and revocations without a word.
TEST(DebugPin, LeavesAKeysFileItCannotReadAsItWas) {
    // One key plus its revocation; each case damages or replaces this text.
    const std::string held = with_key(R"({"keys":{"old":"<K>"},"revoked":["old"]})");
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF" + held, "expected value at line 1 column 1"},
        {"cut short", held.substr(0, held.size() - 2), "EOF while parsing a list at line 1 column 99"},
        {"nested deeper than the reader allows",
         R"({"keys":{},"deep":)" + std::string(128, '[') + std::string(128, ']') + "}",
         "recursion limit exceeded at line 1 column 146"},
        {"an array", "[1,2]", "invalid type: sequence, expected a map"},
        {"a string", R"("k")", "invalid type: string \"k\", expected a map"},
        {"not JSON", "not json", "expected ident at line 1 column 2"},
        {"not UTF-8", "{\"keys\":\"\xff\"}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir t;
        // write returns the full path of the file it made.
        std::string keys = t.write("home/identity/release-keys.json", c.content);
        auto r =
            testing::run_cli({"debug-pin", "--key-id", kId, "--public-key", kPublic, "--home", t / "home"});
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, "read release keys: " + c.error);
        EXPECT_EQ(r.out, "");
        // The content stays byte for byte, and the only thing added beside it is the lock file.
        EXPECT_EQ(testing::read_file(keys), c.content);
        auto entries = list_dir_sorted(t / "home/identity");
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->size(), 2u) << "only the keys file and its lock";
    }
}

// Where these commands write comes from the command line or the environment's home folder, never
// from a fallback when the option is there without a value: a variable meant to name a lab home
// that is empty must not turn the run onto the real node's trust policy or applied state.
TEST(LabCommands, AnOptionNamingWhereToWriteNeedsAValue) {
    testing::TempDir t;
    std::string real_home = t / "real-node";
    const std::vector<StopCase> cases = {
        {"pin, --home last",
         {"debug-pin", "--key-id", "evil", "--public-key", kPublic, "--home"},
         "--home <dir>"},
        {"pin, --home empty",
         {"debug-pin", "--home", "", "--key-id", "evil", "--public-key", kPublic},
         "--home <dir>"},
        {"mark, --home last", {"debug-mark-applied", "--version", "999", "--home"}, "--home <dir>"},
        {"mark, --home empty", {"debug-mark-applied", "--home", "", "--version", "999"}, "--home <dir>"},
        {"rollout, --stage-dir last",
         {"debug-rollout", "--artifact", "t=" + t / "a", "--stage-dir"},
         "--stage-dir <dir>"},
        {"rollout, --stage-dir empty",
         {"debug-rollout", "--stage-dir", "", "--artifact", "t=" + t / "a"},
         "--stage-dir <dir>"},
        {"rollout, --state last",
         {"debug-rollout", "--artifact", "t=" + t / "a", "--state"},
         "--state <file>"},
        {"rollout, --state empty",
         {"debug-rollout", "--state", "", "--artifact", "t=" + t / "a"},
         "--state <file>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // VEK_HOME names real_home and a seed is set, so only the missing or empty option value
        // can cause the stop; neither real_home nor the run's root t/repo may appear.
        auto r = testing::run_cli(
            c.words, Env::from({{"VEK_HOME", real_home}, {"VEK_DEBUG_RELEASE_SEED", std::string(64, '7')}}),
            t / "repo");
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(exists(real_home));
        EXPECT_FALSE(exists(t / "repo"));
    }
}

TEST(DebugMarkApplied, WritesTheAppliedStateIntoTheReleaseCache) {
    testing::TempDir t;
    std::string home = t / "home";
    // The version goes into the JSON as a number, and stdout names the releases folder under home.
    auto r = testing::run_cli({"debug-mark-applied", "--version", "12", "--home", home});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "DEBUG_MARKED_APPLIED version=12 releases=" + join(home, "releases") + "\n");
    EXPECT_EQ(testing::read_file(join(home, "releases", "applied-state.json")),
              R"({"phase":"applied","version":12})");

    // Without --home, the home folder of the environment.
    auto fallback = testing::run_cli({"debug-mark-applied", "--version", "+3"},
                                     Env::from({{"VEK_HOME", t / "vek-home"}}));
    ASSERT_EQ(fallback.code, 0) << fallback.err;
    EXPECT_EQ(fallback.out,
              "DEBUG_MARKED_APPLIED version=3 releases=" + join(t / "vek-home", "releases") + "\n");
    EXPECT_EQ(testing::read_file(t / "vek-home/releases/applied-state.json"),
              R"({"phase":"applied","version":3})");
}

TEST(DebugMarkApplied, OptionStops) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // Options are taken in order: a bad --version before --bogus reports the version, --bogus
    // first reports the unknown arg; "-1" is rejected although "+3" is accepted.
    const std::vector<Case> cases = {
        {{"--version", "x"}, "--version <u64>"},
        {{"--version"}, "--version <u64>"},
        {{}, "--version <u64>"},
        {{"--version", "x", "--bogus"}, "--version <u64>"},
        {{"--bogus", "--version", "x"}, "unknown arg --bogus"},
        {{"--version", "-1"}, "--version <u64>"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"debug-mark-applied"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto r = testing::run_cli(args);
        // The CLI is run again only to print its stderr if the exit code does not match.
        EXPECT_EQ(r.code, 101) << testing::run_cli(args).err;
        EXPECT_EQ(r.message, c.message);
    }
}

}  // namespace
}  // namespace quarn

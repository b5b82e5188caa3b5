/*
 * Checks how Ed25519 signing keys are loaded from hex seeds in the environment and how new keys
 * are generated. `debug_signing_key` reads `VEK_DEBUG_RELEASE_SEED`; `release_signing_key` prefers
 * the trimmed output of `VEK_RELEASE_SEED_CMD` and otherwise uses `VEK_RELEASE_SEED` as given.
 * Every refusal must stop with an exact message, and `expect_no_seed_material` confirms the
 * message holds no eight-character slice of the seed. The keygen tests parse the printed key block
 * and feed the printed seed back into the loaders, so printing and loading must agree.
 */
#include "quarn/src/signing.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

using testing::stop_message;

// RFC 8032 section 7.1, TEST 1.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that `kSeed` must yield; every accepting case compares against it in hex.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

std::string upper(std::string s) {
    // The cast to unsigned char keeps `std::toupper` defined for bytes above 0x7f, which stay
    // unchanged.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// No eight consecutive characters of the seed (either case) in `text`.
void expect_no_seed_material(const std::string& text) {
    // Both spellings are checked because the loaders accept either case. A 64-character seed gives
    // 57 windows (offsets 0 to 56) per spelling.
    for (const std::string& seed : {kSeed, upper(kSeed)})
        for (size_t i = 0; i + 8 <= seed.size(); ++i)
            EXPECT_EQ(text.find(seed.substr(i, 8)), std::string::npos)
                << "seed piece at " << i << " in: " << text;
}

const bool kWindows = kNativePathStyle == PathStyle::Windows;

// The seed command runs through sh, or on Windows through the tests' stand-in for powershell.exe
// (fake_powershell.cpp), whose little script language the Windows texts are in.
Env sh_env() {
    // PATH holds only the directory with the shell the seed command needs, so the test does not
    // depend on the host's tools.
    return Env::from({{"PATH", kWindows ? QUARN_FAKE_POWERSHELL_DIR : "/usr/bin:/bin"}});
}

std::string shell_text(std::string sh, std::string powershell) {
    // Both texts are built even though only one is returned, so either argument may be an
    // expression.
    return kWindows ? powershell : sh;
}

TEST(SigningKey, DebugSeedTextsDecodeOrStopWithoutShowingTheSeed) {
    std::string plus = kSeed;
    // Offsets 54 and 55 hold a "03" byte; the "plus-sign piece" case expects "+3" to still decode
    // to the same byte and so to the same key.
    plus.replace(54, 2, "+3");  // the pair "03"
    struct Case {
        const char* name;
        std::string seed;
        const char* message;  // empty: the RFC key
    };
    // The messages show the order of checks. A bad digit is reported before an odd length: "zz"
    // plus 61 digits is 63 characters, yet the message is about the digit. Even-length input is
    // then counted in bytes: 62 digits give 31 bytes, and empty gives 0 bytes rather than a hex
    // error. The non-ASCII and minus cases are 64 bytes long, so only the digit check can reject
    // them.
    const std::vector<Case> cases = {
        {"lowercase", kSeed, ""},
        {"uppercase", upper(kSeed), ""},
        {"plus-sign piece", plus, ""},
        {"CR LF is not trimmed", kSeed + "\r\n", "seed is hex: invalid hex digit"},
        {"62 digits", kSeed.substr(0, 62), "seed is 32 bytes: got 31 bytes"},
        {"66 digits", kSeed + "00", "seed is 32 bytes: got 33 bytes"},
        {"63 digits", kSeed.substr(0, 63), "seed is hex: odd number of hex digits"},
        {"bad piece before the odd end", "zz" + kSeed.substr(0, 61), "seed is hex: invalid hex digit"},
        {"non-ASCII", kSeed.substr(0, 61) + "\xc3\xa9" + "0", "seed is hex: invalid hex digit"},
        {"minus sign", kSeed.substr(0, 62) + "-1", "seed is hex: invalid hex digit"},
        {"leading blank", " " + kSeed.substr(0, 63), "seed is hex: invalid hex digit"},
        {"empty", "", "seed is 32 bytes: got 0 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestCtx t(Env::from({{"VEK_DEBUG_RELEASE_SEED", c.seed}}));
        // An empty message marks a case that must load the key instead of stopping.
        if (*c.message == '\0') {
            EXPECT_EQ(debug_signing_key(t).public_key().to_hex(), kPublic);
            continue;
        }
        std::string m = stop_message([&] { debug_signing_key(t); });
        EXPECT_EQ(m, c.message);
        // The refusal text is scanned too, since a message that quoted its input would leak the
        // seed.
        expect_no_seed_material(m);
    }
}

TEST(SigningKey, MissingVariablesStopWithTheirHelp) {
    // Both help texts end in ": " so the specific reason can follow them directly.
    const std::string debug_help =
        "set VEK_DEBUG_RELEASE_SEED (debug key seed hex). Generate one with `cargo run -p quarn -- "
        "debug-keygen "
        "dev-debug-2026`.: ";
    const std::string release_help =
        "set VEK_RELEASE_SEED_CMD (a command printing the seed, e.g. your password manager's CLI) or "
        "VEK_RELEASE_SEED (the seed hex itself): ";
    struct Case {
        const char* name;
        Env env;
        bool release;
        std::string message;
    };
    // A value that is not UTF-8 is reported by kind alone. A command that is not UTF-8 counts as
    // unset and falls back to `VEK_RELEASE_SEED`, which is also unset here, so the message is "not
    // set".
    const std::vector<Case> cases = {
        {"debug unset", Env{}, false, debug_help + "not set"},
        // The raw bytes of a value that is not UTF-8 could be the seed; they are not shown.
        {"debug not UTF-8", Env::from({{"VEK_DEBUG_RELEASE_SEED", kSeed + "\xff"}}), false,
         debug_help + "not valid UTF-8"},
        {"release unset", Env{}, true, release_help + "not set"},
        {"release not UTF-8", Env::from({{"VEK_RELEASE_SEED", "\xff" + kSeed}}), true,
         release_help + "not valid UTF-8"},
        {"command not UTF-8 falls back", Env::from({{"VEK_RELEASE_SEED_CMD", "\xff"}}), true,
         release_help + "not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestCtx t(c.env);
        std::string m = stop_message([&] { c.release ? release_signing_key(t) : debug_signing_key(t); });
        EXPECT_EQ(m, c.message);
        expect_no_seed_material(m);
    }
}

TEST(SigningKey, ReleaseSeedCommandWinsAndItsOutputIsTrimmed) {
    struct Case {
        const char* name;
        std::string command;
        std::string release_seed;  // empty: unset
        const char* message;       // empty: the RFC key
    };
    // Command output loses surrounding blanks, tabs and CR/LF before decoding. A set command wins
    // over `VEK_RELEASE_SEED`, even an empty one or one that prints nothing. A failing command's
    // stderr is kept whole, with its line break shown as the two characters backslash and n. A
    // killed command adds nothing after the colon.
    const std::vector<Case> cases = {
        {"seed and line break", shell_text("printf '%s\\n' " + kSeed, "out " + kSeed + "\\n"), "", ""},
        {"surrounding white space",
         shell_text("printf ' \\t%s\\r\\n\\n' " + upper(kSeed), "out  \\t" + upper(kSeed) + "\\r\\n\\n"), "",
         ""},
        {"command printing nothing wins", shell_text("true", "exit 0"), kSeed,
         "seed is 32 bytes: got 0 bytes"},
        {"empty command wins", "", kSeed, "seed is 32 bytes: got 0 bytes"},
        {"failing command shows its stderr untrimmed",
         shell_text("echo boom >&2; exit 3", "err boom\\n;exit 3"), kSeed,
         "VEK_RELEASE_SEED_CMD failed: boom\\n"},
        {"killed command", shell_text("kill -9 $$", "kill"), "", "VEK_RELEASE_SEED_CMD failed: "},
        {"bad output", shell_text("printf '%s' ", "out ") + kSeed.substr(0, 60) + "zz", "",
         "seed is hex: invalid hex digit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env = sh_env();
        // The variable is set even for the empty command, so the "empty command wins" case really
        // has it present.
        env.set("VEK_RELEASE_SEED_CMD", c.command);
        // `VEK_RELEASE_SEED` is set only when a case names one, letting the unset fallback be
        // tested.
        if (!c.release_seed.empty()) env.set("VEK_RELEASE_SEED", c.release_seed);
        testing::TestCtx t(env);
        if (*c.message == '\0') {
            EXPECT_EQ(release_signing_key(t).public_key().to_hex(), kPublic);
            continue;
        }
        std::string m = stop_message([&] { release_signing_key(t); });
        EXPECT_EQ(m, c.message);
        expect_no_seed_material(m);
    }
}

TEST(SigningKey, ReleaseSeedVariableIsUsedUntrimmed) {
    testing::TestCtx ok(Env::from({{"VEK_RELEASE_SEED", kSeed}}));
    EXPECT_EQ(release_signing_key(ok).public_key().to_hex(), kPublic);
    // Unlike command output, the variable is not trimmed, so a trailing CR LF fails as a bad
    // digit.
    testing::TestCtx crlf(Env::from({{"VEK_RELEASE_SEED", kSeed + "\r\n"}}));
    EXPECT_EQ(stop_message([&] { release_signing_key(crlf); }), "seed is hex: invalid hex digit");
}

TEST(SigningKey, SeedCommandWithoutShellCannotStart) {
    testing::TempDir dir;
    // PATH names an empty directory, so no shell can be found and the stop reports the start
    // error.
    testing::TestCtx t(Env::from({{"PATH", dir.path()}, {"VEK_RELEASE_SEED_CMD", "echo x"}}));
    EXPECT_EQ(stop_message([&] { release_signing_key(t); }),
              "run VEK_RELEASE_SEED_CMD: " + shell_text("No such file or directory (os error 2)",
                                                        IoErr::of_kind(IoKind::NotFound).display()));
}

TEST(SigningKey, SeedCommandGetsNoInputAndMayWriteMuchToStderr) {
    // A reader of stdin sees end of input at once; a megabyte on stderr must not block the run.
    std::string cmd = shell_text("cat; head -c 1048576 /dev/zero >&2; printf '%s\\n' " + kSeed,
                                 "stdin;spill 1048576;out " + kSeed + "\\n");
    Env env = sh_env();
    env.set("VEK_RELEASE_SEED_CMD", cmd);
    testing::TestCtx t(env);
    EXPECT_EQ(release_signing_key(t).public_key().to_hex(), kPublic);
}

struct Generated {
    std::string id, public_hex, seed_hex, rest;
};

Generated parse_generated(const std::string& out) {
    // The block must be exactly: a key_id line, then two lines of 64 lowercase hex digits, then a
    // blank line, with everything after it captured as the next steps.
    static const std::regex head(
        "key_id:     ([^\n]*)\npublic_hex: ([0-9a-f]{64})\nseed_hex:   ([0-9a-f]{64})\n\n([\\s\\S]*)");
    std::smatch m;
    if (!std::regex_match(out, m, head)) {
        ADD_FAILURE() << "unexpected output:\n" << out;
        // On a mismatch the failure is recorded and empty fields are returned, so the checks that
        // follow fail rather than crash.
        return {};
    }
    return {m[1], m[2], m[3], m[4]};
}

TEST(Keygen, ReleaseKeygenPrintsTheKeyAndTheNextSteps) {
    testing::TestCtx t;
    // Only the first argument becomes the key id; the second is ignored.
    release_keygen(t, {"rel-primary-2027", "ignored"});
    Generated g = parse_generated(t.out.str());
    EXPECT_EQ(g.id, "rel-primary-2027");
    EXPECT_EQ(g.rest,
              "1. Store seed_hex in your password manager (and a paper/QR backup,\n"
              "   physically separate). The seed never touches a repo or CI.\n"
              "2. Add (\"rel-primary-2027\", \"<public_hex>\") to BUILTIN_RELEASE_KEYS in\n"
              "   " +
                  std::string(kBuiltinReleaseKeysSource) +
                  " and rebuild.\n"
                  "3. Clear this terminal's scrollback.\n");
    EXPECT_EQ(t.err.str(), "");
    // The seed given back yields the printed public key.
    testing::TestCtx back(Env::from({{"VEK_RELEASE_SEED", g.seed_hex}}));
    // Loading the printed seed must give the printed public key, tying keygen output to the
    // loader.
    EXPECT_EQ(release_signing_key(back).public_key().to_hex(), g.public_hex);
}

TEST(Keygen, DebugKeygenPrintsThePinCommand) {
    testing::TestCtx t;
    // "--help" is taken as a key id, not as an option.
    debug_keygen(t, {"--help"});
    Generated g = parse_generated(t.out.str());
    EXPECT_EQ(g.id, "--help");
    EXPECT_EQ(g.rest,
              "1. Set VEK_DEBUG_RELEASE_SEED to seed_hex on the fast coordinator.\n"
              "2. Pin lab nodes with:\n"
              "   cargo run -p quarn -- debug-pin --key-id --help --public-key " +
                  g.public_hex + "\n");
    // The seed is uppercased to show the debug loader accepts the printed seed in either case.
    testing::TestCtx back(Env::from({{"VEK_DEBUG_RELEASE_SEED", upper(g.seed_hex)}}));
    EXPECT_EQ(debug_signing_key(back).public_key().to_hex(), g.public_hex);
}

TEST(Keygen, TwoRunsMakeDifferentKeys) {
    testing::TestCtx a, b;
    debug_keygen(a, {"k"});
    debug_keygen(b, {"k"});
    Generated ga = parse_generated(a.out.str()), gb = parse_generated(b.out.str());
    // Seeds are random for each run, so two runs with the same key id still differ.
    EXPECT_NE(ga.seed_hex, gb.seed_hex);
    EXPECT_NE(ga.public_hex, gb.public_hex);
}

TEST(Keygen, MissingKeyIdStopsWithUsage) {
    testing::TestCtx t;
    EXPECT_EQ(stop_message([&] { release_keygen(t, {}); }), "usage: quarn release-keygen <key-id>");
    EXPECT_EQ(stop_message([&] { debug_keygen(t, {}); }), "usage: quarn debug-keygen <key-id>");
    // A usage stop prints nothing to stdout.
    EXPECT_EQ(t.out.str(), "");
}

TEST(Keygen, PrintedSourceFileHoldsTheKeyTable) {
    // The path printed in the release next steps must name a real source file that holds the key
    // table.
    std::string path = join(QUARN_SOURCE_DIR, kBuiltinReleaseKeysSource);
    auto text = read_text(path);
    ASSERT_TRUE(text.ok()) << path;
    EXPECT_NE(text->find("BUILTIN_RELEASE_KEYS"), std::string::npos);
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A failing seed command's stderr is shown, but a seed (any run of 64 or more hex digits) is not.
TEST(ReleaseSigningKey, FailingCommandStderrIsRedacted) {
    // The first piece is 64 'a' plus "0f", a 66-digit run that is redacted. The second,
    // `seed.substr(1)`, is 63 digits, below the 64-digit threshold, so it is shown.
    std::string seed(64, 'a');
    Env env = sh_env();
    env.set("VEK_RELEASE_SEED_CMD",
            shell_text("echo \"bad seed " + seed + "0f tail " + seed.substr(1) + "\" >&2; exit 1",
                       "err bad seed " + seed + "0f tail " + seed.substr(1) + "\\n;exit 1"));
    testing::TestCtx t(env);
    try {
        release_signing_key(t);
        ADD_FAILURE() << "no stop";
    } catch (const Stop& s) {
        EXPECT_EQ(s.message,
                  "VEK_RELEASE_SEED_CMD failed: bad seed <redacted> tail " + seed.substr(1) + "\\n");
    }
}

}  // namespace
}  // namespace quarn

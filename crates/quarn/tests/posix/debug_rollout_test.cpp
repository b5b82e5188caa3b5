/*
 * Drives the debug-rollout command through the CLI runner inside a temporary git repository, with
 * a fake cargo and a git wrapper that logs each call and then runs the real git. Each run's
 * release.json is decoded and verified with a trust store that pins the test public key, the way a
 * pinned node would, and then its fields are compared. The tests cover the state file that picks
 * the next version, state files that cannot be parsed, artifact targets that collide, a version
 * used up by a failed staging, the expiry and self-check stops, and where --build-current finds
 * the binary. They also cover the order of the usage stops, the default stage folder and
 * provenance outside a work tree, plus the parse_artifact_arg and build_host_name helpers.
 */
#include "quarn/src/debug_rollout.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"
#include "vek-daemon/src/relcache.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

using testing::read_file;
using testing::stop_message;

// RFC 8032 section 7.1, TEST 1.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kLinux = "x86_64-unknown-linux-gnu";
const std::string kWindows = "x86_64-pc-windows-msvc";
const std::string kSecondLine =
    "Peers pinned to debug will fetch via the normal update pump; run/poke the daemon pump for immediate "
    "propagation.\n";

std::string real_git() {
    Outcome o = output(Command("sh", {"-c", "command -v git"}), Env::from({{"PATH", "/usr/bin:/bin"}}));
    return std::string(trim(o.out));
}

// Each test gets its own temp folder, repository and fake bin. state is the path the command uses
// when no --state is given.
class DebugRollout : public ::testing::Test {
  public:
    testing::TempDir t;
    testing::FakeBin bin{t / "bin"};
    testing::GitRepo repo{t / "repo"};
    std::string stage = t / "stage";
    std::string state = t / "repo/target/debug-rollout-state.json";

    void SetUp() override {
        repo.commit_file(".gitignore", "target/\n", "ignore build output");
        repo.commit_file("src/lib.rs", "fn main() {}\n", "code");
        // cargo: logs where it ran, its words and what it saw, then builds unless the flag file is there.
        bin.add("cargo",
                "{ echo \"pwd=$PWD\"; for a in \"$@\"; do echo \"arg=$a\"; done;"
                " echo \"target=${CARGO_TARGET_DIR-unset}\"; echo \"seed=${VEK_DEBUG_RELEASE_SEED-unset}\"; "
                "} > '" +
                    bin.dir() +
                    "/cargo.log'\n"
                    "[ -f '" +
                    bin.dir() +
                    "/cargo-fails' ] && exit 1\n"
                    "d=\"${CARGO_TARGET_DIR:-target}/release\"; mkdir -p \"$d\"; printf 'built by cargo' > "
                    "\"$d/vek\"\n");
        bin.add("git", "echo \"seed=${VEK_DEBUG_RELEASE_SEED-unset} $*\" >> '" + bin.dir() +
                           "/git.log'\nexec '" + real_git() + "' \"$@\"\n");
        t.write("in/linux-vek", "linux bytes\n");
        t.write("in/win/vek.exe", "windows bytes\n");
    }

    // The repository's git environment, with the fake bin folder as PATH and the test seed set.
    // Callers of rollout may change it per run.
    Env env() const {
        Env e = repo.env();
        e.remove("HOME");
        e.set("PATH", bin.path_value());
        e.set("VEK_DEBUG_RELEASE_SEED", kSeed);
        return e;
    }

    // Puts the subcommand first and applies the caller's change to a fresh environment. It runs
    // with the repository as working folder, so the default state path lands in repo/target.
    testing::HandlerRun rollout(std::vector<std::string> words, std::function<void(Env&)> change = {}) {
        words.insert(words.begin(), "debug-rollout");
        Env e = env();
        if (change) change(e);
        return testing::run_cli(words, e, repo.dir());
    }

    // Two artifacts under different targets. Their staged asset names come from the file names,
    // "linux-vek" and "vek.exe".
    std::vector<std::string> two_artifacts() const {
        return {"--artifact", kLinux + "=" + t / "in/linux-vek", "--artifact",
                kWindows + "=" + t / "in/win/vek.exe"};
    }

    // The staged set, verified as a node pinned to the debug key would.
    UpdateSetMetadata staged(const std::string& dir, const std::string& channel = "debug") const {
        // The trust store pins kPublic under the debug key id for the given channel. On a failed
        // decode or verify, an EXPECT fails and an empty metadata is returned, so the caller's
        // checks fail instead of crashing.
        auto set = decode_signed_update_set(read_file(dir + "/release.json"));
        EXPECT_TRUE(set) << set.error();
        TrustStore store{
            channel, {{"dev-debug-2026", *parse_public_key_hex(kPublic)}}, {}, 0, testing::kTestNowMs};
        auto m = verify_signed_update_set(*set, store);
        EXPECT_TRUE(m) << m.error().debug();
        return m ? *m : UpdateSetMetadata{};
    }
};

// The first run takes version 1 from an absent state file. The second takes 2 from the file the
// first one wrote.
TEST_F(DebugRollout, StagesASignedSetWithProvenanceAndRemembersTheVersion) {
    std::vector<std::string> words = two_artifacts();
    words.insert(words.end(), {"--stage-dir", stage});
    auto r = rollout(words);
    ASSERT_EQ(r.code, 0) << r.err;
    // The platforms come out sorted by target name: "x86_64-pc-windows-msvc" sorts before
    // "x86_64-unknown-linux-gnu" because 'p' < 'u', whatever the order of the --artifact words.
    EXPECT_EQ(r.out, "DEBUG_ROLLOUT_STAGED version=1 channel=debug platforms=" + kWindows + "," + kLinux +
                         " stage_dir=" + stage + "\n" + kSecondLine);
    EXPECT_EQ(read_file(state), R"({"version":1})");
    EXPECT_EQ(read_file(artifact_cache_path(stage, kLinux)), "linux bytes\n");
    EXPECT_EQ(read_file(artifact_cache_path(stage, kWindows)), "windows bytes\n");

    UpdateSetMetadata m = staged(stage);
    EXPECT_EQ(m.version, 1u);
    // The default expiry is 14 days after the clock: 14 × 86,400,000 = 1,209,600,000 ms.
    EXPECT_EQ(m.expires_at_ms, testing::kTestNowMs + 14ull * 86'400'000);
    EXPECT_EQ(m.key_id, "dev-debug-2026");
    EXPECT_EQ(m.product_version, "");
    EXPECT_FALSE(m.docs);
    EXPECT_EQ(m.artifacts.at(kWindows).asset_name, "vek.exe");
    EXPECT_EQ(m.artifacts.at(kLinux).asset_name, "linux-vek");
    EXPECT_TRUE(verify_platform_artifact(m, kLinux, "linux bytes\n"));
    // want leaves build_host empty, so this equality also requires that no host name came from the
    // environment.
    UpdateSetProvenance want;
    want.git_commit = std::string(trim(repo.git({"rev-parse", "HEAD"})));
    want.git_dirty = false;
    want.build_timestamp_ms = testing::kTestNowMs;
    EXPECT_EQ(m.provenance, want);

    // A changed tracked file makes the next set dirty; the version follows the state file.
    t.write("repo/src/lib.rs", "fn main() { changed() }\n");
    // HOSTNAME is set only for this run, to show it reaching build_host.
    auto second = rollout(words, [](Env& e) { e.set("HOSTNAME", "lab-7"); });
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(read_file(state), R"({"version":2})");
    m = staged(stage);
    EXPECT_EQ(m.version, 2u);
    EXPECT_EQ(m.provenance->git_dirty, true);
    EXPECT_EQ(m.provenance->build_host, "lab-7");

    std::string log = bin.log("git");
    // Each run calls rev-parse HEAD and then status --porcelain, and neither call sees the seed.
    EXPECT_EQ(log,
              "seed=unset rev-parse HEAD\nseed=unset status --porcelain\n"
              "seed=unset rev-parse HEAD\nseed=unset status --porcelain\n");
}

TEST_F(DebugRollout, TheStateFileGivesTheNextVersion) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        uint64_t want;
    };
    // An absent file gives 1, and a whole number n, bare or as "version", gives n + 1. A text,
    // float or negative value counts as no version and gives 1. With a duplicate member the last
    // one wins (5 → 6), and u64 max − 1 still gives u64 max.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, 1},
        {"bare number", "7", 8},
        {"object", R"({"version":41})", 42},
        {"text version", R"({"version":"7"})", 1},
        {"float version", R"({"version":7.0})", 1},
        {"negative", "-1", 1},
        {"duplicate member", R"({"version":1,"version":5})", 6},
        {"last but one", "18446744073709551614", 18446744073709551615ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = t / ("state-" + std::string(c.name));
        if (c.content) t.write(file_name(path).value(), *c.content);
        EXPECT_EQ(next_debug_version(path), c.want);
    }
    t.write("max", "18446744073709551615");
    // From u64 max there is no next version, so the call stops instead of wrapping to 0.
    EXPECT_EQ(stop_message([&] { next_debug_version(t / "max"); }), "debug rollout version overflow");

    // Through the handler: nothing is staged, and the state file is left alone.
    t.write("repo/target/debug-rollout-state.json", "18446744073709551615");
    // The overflowing state file stops the handler with exit 101 before any stage folder is made.
    std::vector<std::string> words = two_artifacts();
    words.insert(words.end(), {"--stage-dir", stage});
    auto r = rollout(words);
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.message, "debug rollout version overflow");
    EXPECT_FALSE(exists(stage));

    words.insert(words.end(), {"--version", "9"});
    ASSERT_EQ(rollout(words).code, 0);
    EXPECT_EQ(read_file(state), R"({"version":9})");
    // Drops the "--version", "9" pair appended above.
    words.resize(words.size() - 2);
    ASSERT_EQ(rollout(words).code, 0);
    EXPECT_EQ(read_file(state), R"({"version":10})");
    auto entries = list_dir_sorted(t / "repo/target");
    ASSERT_TRUE(entries);
    // Sorted, "debug-rollout-state.json" comes before "debug-rollout-state.json.lock", its prefix,
    // so the lock file is the second and last entry.
    ASSERT_EQ(entries->size(), 2u) << "no temporary file is left beside the state file";
    EXPECT_EQ((*entries)[1].name, "debug-rollout-state.json.lock");

    // The state file's missing folders are created.
    write_debug_state(t / "nested/deeper/state.json", 3);
    // write_debug_state created both missing parent folders before writing.
    EXPECT_EQ(read_file(t / "nested/deeper/state.json"), R"({"version":3})");
}

// A state file that is there but cannot be parsed may hold any version: counting it as 0 would
// stage version 1 again. The run stops before it signs or stages anything and leaves the file.
TEST_F(DebugRollout, StopsOnAStateFileItCannotParse) {
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    // In the nesting case the prefix is 21 characters, so the error's column 149 is the 128th '['.
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":41}", "expected value at line 1 column 1"},
        {"cut short", "{\"version\":41", "EOF while parsing an object at line 1 column 13"},
        {"nested deeper than the reader allows",
         R"({"version":41,"deep":)" + std::string(128, '[') + std::string(128, ']') + "}",
         "recursion limit exceeded at line 1 column 149"},
        {"not JSON", "not json", "expected ident at line 1 column 2"},
        {"not UTF-8", "{\"version\":41,\"\xff\":1}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.write("repo/target/debug-rollout-state.json", c.content);
        std::vector<std::string> words = two_artifacts();
        words.insert(words.end(), {"--stage-dir", stage});
        auto r = rollout(words);
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, "read debug rollout state: " + c.error);
        EXPECT_FALSE(exists(stage));
        // The unreadable file is left byte for byte as it was, so a person can inspect or repair
        // it.
        EXPECT_EQ(read_file(state), c.content);
    }
}

// Two targets whose artifacts would land in one staged file would leave one set of bytes under two
// signed digests; an empty target stages as ".bin" under no platform at all.
TEST_F(DebugRollout, RefusesArtifactTargetsThatStageAsOneFile) {
    const std::string a = t / "in/linux-vek", b = t / "in/win/vek.exe";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string message;
    };
    // Targets are mapped to file names before they are compared: '/', newline and tab each become
    // '_'. The message names the earlier target and the clashing one, with control characters
    // escaped, and an empty target is refused wherever it appears.
    const std::vector<Case> cases = {
        {"the same target twice",
         {"--artifact", kLinux + "=" + a, "--artifact", kLinux + "=" + b},
         "--artifact targets " + kLinux + " and " + kLinux + " both stage as " + kLinux + ".bin"},
        {"one name after the name rules",
         {"--artifact", "x86_64/linux=" + a, "--artifact", kWindows + "=" + a, "--artifact",
          "x86_64_linux=" + b},
         "--artifact targets x86_64/linux and x86_64_linux both stage as x86_64_linux.bin"},
        {"control characters escaped",
         {"--artifact", "a\nb=" + a, "--artifact", "a\tb=" + b},
         "--artifact targets a\\nb and a\\tb both stage as a_b.bin"},
        {"an empty target", {"--artifact", "=" + a}, "--artifact target is empty"},
        {"an empty target after others",
         {"--artifact", kLinux + "=" + a, "--artifact", "=" + b},
         "--artifact target is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = c.words;
        words.insert(words.end(), {"--stage-dir", stage});
        auto r = rollout(words);
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(stage));
        // These checks run before a version is taken, so no state file is written.
        EXPECT_FALSE(exists(state));
    }
}

// Once staging has begun the version is used up: a run that stops while staging never lets the
// next run stage other bytes under the same version.
TEST_F(DebugRollout, AVersionIsUsedUpOnceStagingBegins) {
    // A plain file where the stage folder should go makes staging fail after the version is
    // reserved.
    t.write("stage-file", "a file where the stage folder should be");
    std::vector<std::string> words = two_artifacts();
    words.insert(words.end(), {"--stage-dir", t / "stage-file"});
    auto failed = rollout(words);
    EXPECT_EQ(failed.code, 101);
    EXPECT_TRUE(failed.message.starts_with("stage debug update set: ")) << failed.message;
    // Version 1 is recorded although nothing was staged, so the next run takes 2.
    EXPECT_EQ(read_file(state), R"({"version":1})");

    words.back() = stage;
    auto next = rollout(words);
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_TRUE(next.out.starts_with("DEBUG_ROLLOUT_STAGED version=2 ")) << next.out;
    EXPECT_EQ(staged(stage).version, 2u);
}

TEST_F(DebugRollout, SelfCheckAndExpiry) {
    std::vector<std::string> words = two_artifacts();
    words.insert(words.end(), {"--stage-dir", stage, "--state", t / "state.json"});
    t.write("state.json", R"({"version":4})");

    // --version 0 is signed but then fails the verification against current version 0 as a
    // rollback. Nothing is staged, and the state file keeps 4.
    auto zero = rollout([&] {
        auto w = words;
        w.insert(w.end(), {"--version", "0"});
        return w;
    }());
    EXPECT_EQ(zero.code, 101);
    EXPECT_EQ(zero.message, "freshly signed update set verifies: Rollback { current: 0, candidate: 0 }");
    EXPECT_FALSE(exists(stage));
    EXPECT_EQ(read_file(t / "state.json"), R"({"version":4})");

    // u64 max days times 86,400,000 ms per day cannot fit in u64.
    auto overflow = rollout([&] {
        auto w = words;
        w.insert(w.end(), {"--expires-days", "18446744073709551615"});
        return w;
    }());
    EXPECT_EQ(overflow.code, 101);
    EXPECT_EQ(overflow.message, "--expires-days <n>: expiry overflows u64 milliseconds");
    EXPECT_FALSE(exists(stage));

    // Zero days expires the set at the clock itself. The channel "lab" needs a matching store, and
    // the version is 5 because the two failed runs above left the state at 4.
    auto today = rollout([&] {
        auto w = words;
        w.insert(w.end(), {"--expires-days", "0", "--channel", "lab", "--product-version", "0.9.1"});
        return w;
    }());
    ASSERT_EQ(today.code, 0) << today.err;
    UpdateSetMetadata m = staged(stage, "lab");
    EXPECT_EQ(m.expires_at_ms, testing::kTestNowMs);
    // 5 rather than 6: the self-check and expiry stops came before any version was taken.
    EXPECT_EQ(m.version, 5u);
    EXPECT_EQ(m.product_version, "0.9.1");
    EXPECT_TRUE(today.out.starts_with("DEBUG_ROLLOUT_STAGED version=5 channel=lab ")) << today.out;
}

// The fake cargo builds into ${CARGO_TARGET_DIR:-target}/release, so an empty value acts like an
// unset one. A relative value resolves against the repository, which is cargo's working folder.
TEST_F(DebugRollout, BuildCurrentReadsTheBinaryFromTheFolderCargoUsed) {
    std::string abs = t / "pool-abs";
    t.write("repo/target/release/vek", "stale bytes");
    struct Case {
        const char* name;
        std::optional<std::string> target_dir;  // CARGO_TARGET_DIR
        std::string built_at;
    };
    // built_at is where the fake cargo writes, and it is the file the rollout must stage.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, t / "repo/target/release/vek"},
        {"empty", "", t / "repo/target/release/vek"},
        {"relative", "pool", t / "repo/pool/release/vek"},
        {"absolute", abs, abs + "/release/vek"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the first case the stage folder does not exist yet, so remove_dir_all may fail;
        // absence is accepted.
        ASSERT_TRUE(remove_dir_all(stage) || !exists(stage));
        // Stale bytes sit at the default location in every case, so "built by cargo" in the cache
        // proves the binary was read after the build, from the folder cargo used.
        t.write("repo/target/release/vek", "stale bytes");
        // The built binary wins over an --artifact of the same target.
        auto r = rollout({"--build-current", "--artifact",
                          std::string(current_platform()) + "=" + t / "in/linux-vek", "--stage-dir", stage},
                         [&](Env& e) {
                             if (c.target_dir) e.set("CARGO_TARGET_DIR", *c.target_dir);
                         });
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_file(c.built_at), "built by cargo");
        EXPECT_EQ(read_file(artifact_cache_path(stage, current_platform())), "built by cargo");
        EXPECT_EQ(staged(stage).artifacts.at(std::string(current_platform())).asset_name, "vek");
        // Cargo runs in the repository and gets CARGO_TARGET_DIR exactly as given, or not at all,
        // but never the seed.
        EXPECT_EQ(bin.log("cargo"),
                  "pwd=" + repo.dir() +
                      "\narg=build\narg=--release\narg=-p\narg=vek\narg=--bin\narg=vek\ntarget=" +
                      c.target_dir.value_or("unset") + "\nseed=unset\n");
    }

    // The flag file makes the fake cargo exit 1 before it writes a binary.
    t.write("bin/cargo-fails", "");
    auto failed = rollout({"--build-current", "--stage-dir", stage + "-2"});
    EXPECT_EQ(failed.code, 101);
    EXPECT_EQ(failed.message, "cargo build --release -p vek --bin vek failed");
    EXPECT_FALSE(exists(stage + "-2"));
}

// Word parsing comes first, so an unknown word or a flag without its value stops even with no
// seed. The seed check comes next, then the form of each artifact, then the need for something to
// stage, then reading the files. The first bad word stops the parse.
TEST_F(DebugRollout, StopsInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool seed;
        std::string message;
    };
    const std::string seed_message =
        "set VEK_DEBUG_RELEASE_SEED (debug key seed hex). Generate one with `cargo run -p quarn -- "
        "debug-keygen "
        "dev-debug-2026`.: not set";
    // The two "no =" cases differ only in the seed, which shows the seed is checked before an
    // artifact is split at its '='.
    const std::vector<Case> cases = {
        {"no = without a seed", {"--artifact", "tp"}, false, seed_message},
        {"no = with the seed", {"--artifact", "tp"}, true, "--artifact must be <rust-target-triple=path>"},
        {"nothing to stage", {}, true, "provide --artifact <target=path> or --build-current"},
        {"unknown word at once", {"--artifact", "tp", "--bogus"}, false, "unknown arg --bogus"},
        {"key id", {"--key-id"}, false, "--key-id <id>"},
        {"product version", {"--product-version"}, false, "--product-version <semver>"},
        {"channel", {"--channel"}, false, "--channel <name>"},
        {"version missing", {"--version"}, false, "--version <u64>"},
        {"version invalid", {"--version", "v1", "--bogus"}, false, "--version <u64>"},
        {"days missing", {"--expires-days"}, false, "--expires-days <n>"},
        {"days invalid", {"--expires-days", "-1"}, false, "--expires-days <n>"},
        {"artifact missing", {"--artifact"}, false, "--artifact <target=path>"},
        {"unreadable artifact",
         {"--artifact", "t=" + t / "absent"},
         true,
         "read " + t / "absent" + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = rollout(c.words, [&](Env& e) {
            if (!c.seed) e.remove("VEK_DEBUG_RELEASE_SEED");
        });
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.message, c.message);
    }
    // None of these stops got far enough to write the state file.
    EXPECT_FALSE(exists(state));
}

// Without --stage-dir the set is staged under $VEK_HOME/releases.
TEST_F(DebugRollout, WithoutAStageDirItStagesInTheHomeFolder) {
    auto r = rollout(two_artifacts(), [&](Env& e) { e.set("VEK_HOME", t / "home"); });
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(" stage_dir=" + t / "home/releases\n" + kSecondLine)) << r.out;
    staged(t / "home/releases");
    EXPECT_FALSE(exists(stage));
}

// The run is made from a folder outside any repository, with the test's own environment.
TEST_F(DebugRollout, OutsideAWorkTreeTheProvenanceHasNoCommit) {
    ASSERT_TRUE(create_dir_all(t / "plain"));
    std::vector<std::string> words = two_artifacts();
    words.insert(words.end(), {"--stage-dir", stage});
    auto r = testing::run_cli(
        [&] {
            std::vector<std::string> w = {"debug-rollout"};
            w.insert(w.end(), words.begin(), words.end());
            return w;
        }(),
        [&] {
            Env e = env();
            // This keeps git from looking above the temp folder for a repository to describe.
            e.set("GIT_CEILING_DIRECTORIES", t.path());
            return e;
        }(),
        t / "plain");
    ASSERT_EQ(r.code, 0) << r.err;
    UpdateSetProvenance want;
    want.git_dirty = false;
    want.build_timestamp_ms = testing::kTestNowMs;
    EXPECT_EQ(staged(stage).provenance, want);
}

// Only the first '=' splits; either side may be empty here, and an empty target is refused later,
// at staging. A word with no '=' stops.
TEST(DebugRolloutParts, ArtifactWordsCutAtTheFirstEquals) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(parse_artifact_arg("t=p"), (P{"t", "p"}));
    EXPECT_EQ(parse_artifact_arg("=p"), (P{"", "p"}));
    EXPECT_EQ(parse_artifact_arg("t=a=b"), (P{"t", "a=b"}));
    EXPECT_EQ(parse_artifact_arg("t="), (P{"t", ""}));
    EXPECT_EQ(stop_message([] { parse_artifact_arg("tp"); }), "--artifact must be <rust-target-triple=path>");
}

// COMPUTERNAME is tried before HOSTNAME and kept untrimmed. An empty or all-blank COMPUTERNAME
// gives no name even with HOSTNAME set, while one that is not valid UTF-8 falls back to HOSTNAME.
TEST(DebugRolloutParts, BuildHostName) {
    struct Case {
        std::optional<std::string> computer, host;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "h", "h"},     {"c", "h", "c"},
        {"", "h", std::nullopt},      {"  ", "h", std::nullopt},
        {" c ", std::nullopt, " c "}, {std::nullopt, std::nullopt, std::nullopt},
        {"\xff", "h", "h"},
    };
    for (const auto& c : cases) {
        Env e;
        if (c.computer) e.set("COMPUTERNAME", *c.computer);
        if (c.host) e.set("HOSTNAME", *c.host);
        EXPECT_EQ(build_host_name(e), c.want)
            << c.computer.value_or("(unset)") << " / " << c.host.value_or("(unset)");
    }
}

}  // namespace
}  // namespace quarn

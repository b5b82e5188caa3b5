// The lab loop through the test build: a new debug key, a rollout of a freshly "built" binary
// (fake cargo) staged into a node's release cache, the node pinned to that key, and the node's own
// trust store accepting what was staged.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"
#include "vek-daemon/src/relcache.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

using testing::read_file;

// Three child runs of the built program share one environment: debug-keygen makes the key,
// debug-rollout signs and stages with its seed, and debug-pin writes the node's keys file. The
// node's own loader and verifiers then check what was staged, in-process.
TEST(DebugLab, KeygenPinRolloutAndTheNodeTrustsTheStagedSet) {
    testing::TempDir t;
    testing::FakeBin bin{t / "bin"};
    // The fake cargo logs its working folder, its arguments and whether it saw
    // VEK_DEBUG_RELEASE_SEED ("unset" if not). It then writes the binary under
    // $CARGO_TARGET_DIR/release/vek, where --build-current looks for it.
    bin.add("cargo", "{ echo \"$PWD\"; echo \"$*\"; echo \"${VEK_DEBUG_RELEASE_SEED-unset}\"; } > '" +
                         t / "cargo.log" +
                         "'\nmkdir -p \"$CARGO_TARGET_DIR/release\" && printf 'vek built for the lab' > "
                         "\"$CARGO_TARGET_DIR/release/vek\"\n");
    std::string root = QUARN_E2E_ROOT, home = t / "node-home";
    testing::reset_dir(root);
    Env env = testing::clean_env(bin.path_value(), t.path(), t.path());
    // The fixture tree sits inside the project's own checkout; git must not describe that one.
    env.set("GIT_CEILING_DIRECTORIES", parent(root).value());
    // This points the fake cargo's output into the temp folder. The rollout must read its freshly
    // built binary from there, not from a target folder in the tree.
    env.set("CARGO_TARGET_DIR", t / "cargo-target");
    auto quarn = [&](const std::vector<std::string>& args) {
        return testing::run_program(QUARN_E2E_BIN, args, t.path(), env);
    };

    auto keygen = quarn({"debug-keygen", "dev-debug-2026"});
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    std::smatch m;
    static const std::regex key_lines(
        "key_id:     dev-debug-2026\npublic_hex: ([0-9a-f]{64})\nseed_hex:   "
        "([0-9a-f]{64})\n[\\s\\S]*--public-key ([0-9a-f]{64})\n");
    ASSERT_TRUE(std::regex_match(keygen.out, m, key_lines)) << keygen.out;
    const std::string public_hex = m[1], seed_hex = m[2];
    EXPECT_EQ(m[3], public_hex);

    // The seed reaches the rollout only through the environment. The "unset" line in the cargo log
    // shows that the rollout keeps it from the build.
    env.set("VEK_DEBUG_RELEASE_SEED", seed_hex);
    t.write("in/win.exe", "windows build\n");
    auto rollout =
        quarn({"debug-rollout", "--build-current", "--artifact", "x86_64-pc-windows-msvc=" + t / "in/win.exe",
               "--stage-dir", home + "/releases", "--state", t / "rollout-state.json"});
    ASSERT_EQ(rollout.code, 0) << rollout.err;
    const std::string platform(current_platform());
    // The platforms list the --artifact target first, then the current platform that
    // --build-current added.
    EXPECT_EQ(rollout.out,
              "DEBUG_ROLLOUT_STAGED version=1 channel=debug platforms=x86_64-pc-windows-msvc," + platform +
                  " stage_dir=" + home +
                  "/releases\nPeers pinned to debug will fetch via the normal update pump; run/poke "
                  "the daemon pump for immediate propagation.\n");
    EXPECT_EQ(read_file(t / "cargo.log"), root + "\nbuild --release -p vek --bin vek\nunset\n");
    // The state file now records the version just staged, so the next rollout takes 2.
    EXPECT_EQ(read_file(t / "rollout-state.json"), R"({"version":1})");

    // The seed is taken away before pinning: debug-pin needs only the public key.
    env.remove("VEK_DEBUG_RELEASE_SEED");
    auto pin = quarn({"debug-pin", "--key-id", "dev-debug-2026", "--public-key", public_hex, "--home", home});
    ASSERT_EQ(pin.code, 0) << pin.err;
    const std::string keys = home + "/identity/release-keys.json";
    EXPECT_EQ(pin.out, "debug-pinned node release policy: " + keys + "\n");

    // The node's view: its keys file, its current version 0, its clock.
    std::ostringstream err;
    // The node's clock is wall time in milliseconds; the set's expiry is checked against it.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The store is loaded with current version 0, so version 1 counts as newer. Any complaint
    // about the keys file is written to err, which must stay empty.
    TrustStore store = load_trust_store(keys, 0, static_cast<uint64_t>(now.count()), err);
    EXPECT_EQ(err.str(), "");
    auto set = decode_signed_update_set(read_file(release_json_path(home + "/releases")));
    ASSERT_TRUE(set) << set.error();
    auto verified = verify_signed_update_set(*set, store);
    ASSERT_TRUE(verified) << verified.error().debug();
    EXPECT_EQ(verified->channel, "debug");
    EXPECT_EQ(verified->version, 1u);
    EXPECT_EQ(verified->artifacts.size(), 2u);
    // Each listed artifact is checked against the bytes the rollout put in the node's release
    // cache.
    for (const auto& [target, artifact] : verified->artifacts) {
        SCOPED_TRACE(target);
        auto ok = verify_platform_artifact(*verified, target,
                                           read_file(artifact_cache_path(home + "/releases", target)));
        EXPECT_TRUE(ok) << ok.error().display();
    }
    EXPECT_EQ(read_file(artifact_cache_path(home + "/releases", platform)), "vek built for the lab");
    // GIT_CEILING_DIRECTORIES keeps git from finding the checkout above the fixture tree, so the
    // provenance carries no commit.
    EXPECT_FALSE(verified->provenance->git_commit) << "the fixture tree is no work tree";
}

}  // namespace
}  // namespace quarn

// Memory the commands that sign and stage releases may take, through the real binary: artifacts are
// hashed and copied as streams, never held whole (under an address-space limit), and a keys file
// is held as a compact document rather than a tree of values (by the child's peak resident size).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "platform/file.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::read_file;

const std::string kSeedHex(64, '7');
// The address space a run may take, in KiB: a few times what the binary needs to start, far below
// the artifacts of these tests together.
constexpr int kLimitKiB = 100000;
constexpr off_t kArtifactBytes = off_t{64} << 20;

class BoundedMemory : public ::testing::Test {
  protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "an address-space limit cannot be combined with the address sanitizer";
#endif
        env = testing::clean_env(t / "bin:/usr/bin:/bin", t.path(), t / "tmp");
        env.set("VEK_DEBUG_RELEASE_SEED", kSeedHex);
        env.set("VEK_RELEASE_SEED", kSeedHex);
        ASSERT_TRUE(create_dir_all(t / "tmp"));
    }

    // A file of `size` zero bytes that takes no room on the disk.
    std::string sparse(const std::string& rel, off_t size) const {
        std::string path = t.write(rel, "");
        EXPECT_EQ(::truncate(path.c_str(), size), 0) << path;
        return path;
    }

    // quarn under the address-space limit.
    testing::RunResult limited(std::vector<std::string> args) const {
        args.insert(args.begin(),
                    {"-c", "ulimit -v " + std::to_string(kLimitKiB) + "; exec \"$@\"", "sh", QUARN_BIN});
        return testing::run_program("/bin/sh", args, t.path(), env);
    }

    testing::TempDir t;
    Env env;
};

TEST_F(BoundedMemory, DebugRolloutStreamsItsArtifacts) {
    std::string linux_build = sparse("in/vek", kArtifactBytes);
    std::string windows_build = sparse("in/vek.exe", kArtifactBytes);
    auto r = limited({"debug-rollout", "--artifact", "x86_64-unknown-linux-gnu=" + linux_build, "--artifact",
                      "x86_64-pc-windows-msvc=" + windows_build, "--stage-dir", t / "stage", "--state",
                      t / "state.json"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* staged :
         {"stage/artifacts/x86_64-unknown-linux-gnu.bin", "stage/artifacts/x86_64-pc-windows-msvc.bin"}) {
        auto info = platform::stat_path(t / staged);
        ASSERT_TRUE(info) << staged;
        EXPECT_EQ(info->size, static_cast<uint64_t>(kArtifactBytes)) << staged;
    }
}

TEST_F(BoundedMemory, ReleasePublishStreamsTheDraftsBinaries) {
    // gh "downloads" two large binaries and their checksum list; every other call succeeds.
    testing::FakeBin bin(t / "bin");
    bin.add("gh",
            "[ \"$1 $2\" = \"release download\" ] || exit 0\n"
            "case \"$*\" in *vek-docs*) exit 1 ;; esac\n"
            "dir=$(printf '%s\\n' \"$@\" | sed -n '/^--dir$/{n;p;}')\n"
            "truncate -s " +
                std::to_string(kArtifactBytes) +
                " \"$dir/vek-x86_64-linux\" \"$dir/vek-x86_64-linux-musl\"\n"
                "cd \"$dir\" && sha256sum vek-x86_64-linux vek-x86_64-linux-musl >SHA256SUMS\n");
    auto r = limited({"release-publish", "--tag", "v1.0.0", "--key-id", "k", "--version", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("release v1.0.0 signed + published.\n")) << r.out;
}

// The largest resident size of a child this process has waited for, in bytes.
uint64_t children_peak_bytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// An array of zeros costs a tree of values some forty times the file's size; the compact document
// and the text written back stay well below half of that.
TEST_F(BoundedMemory, DebugPinHoldsTheKeysFileCompactly) {
    const size_t zeros = 4'000'000;
    std::string pad;
    pad.reserve(zeros * 2);
    for (size_t i = 0; i < zeros; ++i) pad += i ? ",0" : "0";
    const std::string text = R"({"keys":{},"revoked":["old"],"pad":[)" + pad + "]}";
    t.write("home/identity/release-keys.json", text);
    const uint64_t bound = 24 * text.size();
    if (children_peak_bytes() >= bound) GTEST_SKIP() << "an earlier child of this process took more already";
    auto r = testing::run_program(
        QUARN_BIN,
        {"debug-pin", "--key-id", "k", "--public-key",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "--home", t / "home"},
        t.path(), env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_LT(children_peak_bytes(), bound);
    std::string keys = read_file(t / "home/identity/release-keys.json");
    EXPECT_TRUE(keys.starts_with("{\n  \"keys\": {\n    \"k\": \"d75a98")) << keys.substr(0, 80);
    EXPECT_TRUE(keys.ends_with("    0\n  ],\n  \"channel\": \"debug\"\n}")) << keys.substr(keys.size() - 80);
}

}  // namespace
}  // namespace quarn

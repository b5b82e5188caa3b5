// The Windows build through its real binaries, under Wine: the usage, the release chain, bench-wrap
// around a Windows program, disk-floor on a drive, the home folder under LOCALAPPDATA, debug-converge
// over a named pipe, and the pool guard's view of live and dead holders.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "platform/proc_probe.hpp"
#include "testsupport/fake_broker.hpp"
#include "testsupport/support.hpp"
#include "vek-net/src/transport.hpp"
#include "windows_e2e.hpp"

namespace quarn {
namespace {

using namespace windows_e2e;  // NOLINT(google-build-using-namespace)
using testing::read_file;
using testing::RunResult;
using testing::TempDir;

// Without arguments, the usage goes only to standard error with exit code 2. Its exact length pins
// the whole text.
TEST(WindowsE2e, UsageWithoutArguments) {
    TempDir t;
    auto r = quarn(QUARN_BIN, {}, t.path(), windows_env(t));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.size(), 784u);
    EXPECT_TRUE(r.err.starts_with("usage: quarn <gen|check|")) << r.err;
    // A text-mode stream on Windows would write every \n as \r\n, so a missing '\r' shows the
    // streams are binary.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "the standard streams are binary";
}

TEST(WindowsE2e, ReleaseChainRoundTrips) {
    TempDir t;
    Env env = windows_env(t);
    std::string work = t / "work";
    ASSERT_TRUE(create_dir_all(work));
    auto keygen = quarn(QUARN_BIN, {"release-keygen", "k"}, work, env);
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    std::smatch m;
    static const std::regex head(
        "key_id:     k\npublic_hex: ([0-9a-f]{64})\nseed_hex:   ([0-9a-f]{64})\n\n[\\s\\S]*");
    ASSERT_TRUE(std::regex_match(keygen.out, m, head)) << keygen.out;
    const std::string public_hex = m[1], seed_hex = m[2];

    t.write("work/a.bin", "artifact bytes\n");
    Env signing = env;
    signing.set("VEK_RELEASE_SEED", seed_hex);
    // a.bin is relative to the work folder. Verify later finds a.bin.release.json beside it.
    auto sign = quarn(QUARN_BIN, {"release-sign", "--key-id", "k", "--version", "7", "a.bin"}, work, signing);
    ASSERT_EQ(sign.code, 0) << sign.err;
    // The signer has to report the same public key that keygen printed, which shows it derived the
    // key from VEK_RELEASE_SEED.
    EXPECT_TRUE(sign.out.starts_with("signing as: " + public_hex + " (key_id k)\n")) << sign.out;

    // The pinned keys file in the temporary folder GetTempPathW names (TMP here), owned by us.
    ASSERT_TRUE(write_whole(join(t / "tmp", "vek-release-verify-no-such-keys.json"),
                            R"({"keys":{"k":")" + public_hex + R"("}})"));
    // verify runs without VEK_RELEASE_SEED, so it can check only against the pinned public key.
    auto verify = quarn(QUARN_BIN, {"release-verify", "a.bin.release.json", "a.bin"}, work, env);
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_TRUE(verify.out.starts_with("metadata VERIFIED: version=7 channel=stable key_id=k sha256="))
        << verify.out;
    EXPECT_TRUE(verify.out.ends_with("artifact VERIFIED: a.bin\n")) << verify.out;

    // The artifact keeps its name but gets new contents after signing, so the old signature no
    // longer matches and verify has to exit 1.
    t.write("work/a.bin", "tampered bytes\n");
    auto tampered = quarn(QUARN_BIN, {"release-verify", "a.bin.release.json", "a.bin"}, work, env);
    EXPECT_EQ(tampered.code, 1) << tampered.out << tampered.err;
}

TEST(WindowsE2e, BenchWrapPassesTheExitCodeAndAppendsARow) {
    TempDir t;
    std::string ledger = t / "ledger";
    auto r =
        quarn(QUARN_BIN,
              {"bench-wrap", "--step", "s", "--key", "k", "--ledger", ledger, "--", "cmd", "/c", "exit 3"},
              t.path(), windows_env(t));
    // cmd's exit status 3 comes back as bench-wrap's own exit code.
    EXPECT_EQ(r.code, 3) << r.err;
    auto files = list_dir_sorted(ledger);
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_EQ(files->size(), 1u);
    std::string row = read_file(join(ledger, (*files)[0].name));
    EXPECT_TRUE(row.starts_with(R"({"step":"s","key":"k","host":")")) << row;
    // With the child exiting 3, the row ends with "ok":false.
    EXPECT_TRUE(row.ends_with(",\"ok\":false}\n")) << row;
}

TEST(WindowsE2e, DiskFloorOnADrive) {
    TempDir t;
    auto r = quarn(QUARN_BIN, {"disk-floor", "--path", "C:\\", "--floor-gb", "0"}, t.path(), windows_env(t));
    EXPECT_EQ(r.code, 0) << r.err;
    // Without --label the line ends right after floor_bytes. Compare the Unicode test, which
    // appends label=.
    EXPECT_TRUE(r.out.starts_with("disk preflight: drive=C:\\ free_bytes=")) << r.out;
    EXPECT_TRUE(r.out.ends_with(" floor_bytes=0\n")) << r.out;
}

// windows_env removes VEK_HOME, so the home folder falls back to vek-core under LOCALAPPDATA, here
// t/appdata.
TEST(WindowsE2e, HomeFolderUnderLocalAppData) {
    TempDir t;
    Env env = windows_env(t);
    auto r = quarn(QUARN_BIN, {"debug-mark-applied", "--version", "1"}, t.path(), env);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string releases = t / "appdata" + "\\vek-core\\releases";
    EXPECT_EQ(r.out, "DEBUG_MARKED_APPLIED version=1 releases=" + releases + "\n");
    EXPECT_EQ(read_file(releases + "\\applied-state.json"), R"({"phase":"applied","version":1})");
}

TEST(WindowsE2e, DebugConvergeOverANamedPipe) {
    TempDir t;
    Env env = windows_env(t);
    env.set("VEK_HOME", t / "home");
    const std::string a = testing::node(1), b = testing::node(2);
    // The broker listens at the name broker_socket_name gives for this env, the same env the
    // binary runs with, so both sides reach the same pipe. VEK_HOME is set before that name is
    // computed.
    testing::FakeBroker broker(broker_socket_name(env),
                               testing::scenario({testing::peer(a, {testing::applied_step(4)}),
                                                  testing::peer(b, {testing::applied_step(5)})}));
    auto r =
        quarn(QUARN_E2E_BIN, {"debug-converge", "--version", "4", "--nodes", a + "," + b}, t.path(), env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("DEBUG_CONVERGE target=4 channel=debug expected=2\n")) << r.out;
    // Node b reports version 5, above the target 4, and the run still reports CONVERGED 2/2.
    EXPECT_TRUE(r.out.ends_with("CONVERGED 2/2  (timeout 120s)\n")) << r.out;
    // An empty list means the broker saw no requests that break its scenario.
    EXPECT_EQ(broker.violations(), std::vector<std::string>{});
}

const std::string kTag = "Signature: 8a477f597d28d172789f06886806bc55";

// A pool folder with its tag and an owner stamp naming `pid`, born at `born`.
void make_pool(const TempDir& t, const std::string& rel, uint64_t pid, uint64_t born) {
    // Writes the tag, 1000 bytes of data and an owner stamp. The doubled escaping leaves the JSON
    // reading owner_tree as C:\elsewhere, and lane_base is 40 'a' characters.
    t.write(rel + "/CACHEDIR.TAG", kTag);
    t.write(rel + "/data", std::string(1000, 'x'));
    t.write(rel + "/POOL-OWNER.json",
            "{\n  \"owner_tree\": \"C:\\\\elsewhere\",\n  \"lane_label\": \"lane\",\n"
            "  \"holder_pid\": " +
                std::to_string(pid) + ",\n  \"holder_started_at\": " + std::to_string(born) +
                ",\n  \"lane_branch\": \"main\",\n  \"lane_base\": \"" + std::string(40, 'a') +
                "\",\n  \"written_by\": \"vek-poolguard\"\n}\n");
}

TEST(WindowsE2e, PoolGuardTellsLiveFromDeadHoldersAndReapsOnlyTheOrphan) {
    TempDir t;
    // This test process is the live holder; a pid that is not a multiple of four is never a Windows
    // process id, so its holder is dead.
    const platform::Pid me = platform::current_pid();
    // The stamp records this process's real creation time along with its pid, so the sweep can
    // match it as a live holder.
    auto born = platform::process_creation_time(me);
    ASSERT_TRUE(born);
    make_pool(t, "tree/pools/live", me, *born);
    make_pool(t, "tree/pools/dead", 999'999'999, 1);
    // not-a-pool has no CACHEDIR.TAG, and outside.txt lies outside the root. Both must survive the
    // reap untouched.
    t.write("tree/pools/not-a-pool/keep.txt", "keep\n");
    t.write("tree/outside.txt", "keep\n");

    Env env = windows_env(t);
    // The relative --root "pools" resolves against the working folder tree.
    auto list = quarn(QUARN_BIN, {"pool-sweep", "--root", "pools"}, t / "tree", env);
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("IN USE (lane lane, advisory holder pid " + std::to_string(me) + ")"),
              std::string::npos)
        << list.out;
    // The dead pool is listed by its relative path with a backslash separator.
    EXPECT_NE(list.out.find("pools\\dead"), std::string::npos) << list.out;

    auto reap = quarn(QUARN_BIN, {"pool-sweep", "--root", "pools", "--reap"}, t / "tree", env);
    EXPECT_EQ(reap.code, 0) << reap.err;
    // Only the pool whose holder pid cannot exist is removed. The live pool's data stays in place.
    EXPECT_FALSE(exists(t / "tree/pools/dead")) << reap.out;
    EXPECT_TRUE(is_file(t / "tree/pools/live/data")) << reap.out;
    EXPECT_TRUE(is_file(t / "tree/pools/not-a-pool/keep.txt"));
    EXPECT_TRUE(is_file(t / "tree/outside.txt"));
}

}  // namespace
}  // namespace quarn

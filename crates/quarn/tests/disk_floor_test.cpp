// disk-floor and the free-space probe. No test fills a disk: floors are set around the measured
// free space instead.
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "platform/freespace.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/disk_floor.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;
using testing::TestCtx;

// One GiB, 2^30 bytes. --floor-gb counts whole GiB, so tests predict floor_bytes as value * kGiB;
// for example, 3 * kGiB = 3221225472.
constexpr uint64_t kGiB = uint64_t{1} << 30;
// The text that follows the drive, free and floor fields on the RESOURCE=disk stderr line when
// free space is under the floor. The failing tests append it to the fields they expect.
const std::string kResourceTail =
    " \xE2\x80\x94 this run starts under the floor; reds it produces are uninterpretable and must be re-run, "
    "not re-read\n";

using testing::HandlerRun;

// Runs disk_floor_with through testing::run_handler and returns the exit code, stdout and stderr.
// By default the free-space probe is the real platform one, and tests pass a lambda to fake the
// measured bytes for any path.
HandlerRun run_disk_floor(const Words& words, const FreeSpaceFn& free_space = platform::free_space_bytes) {
    return testing::run_handler([&](Ctx& c) { disk_floor_with(c, words, free_space); });
}

// The label field is added only when the optional holds a value. An empty string still yields a
// trailing "label=", so presence decides and content does not.
TEST(PreflightLine, LabelOnlyWhenGiven) {
    EXPECT_EQ(preflight_line("/", 5, 10, std::nullopt),
              "disk preflight: drive=/ free_bytes=5 floor_bytes=10");
    EXPECT_EQ(preflight_line("/", 5, 10, ""), "disk preflight: drive=/ free_bytes=5 floor_bytes=10 label=");
    EXPECT_EQ(preflight_line("x", 0, 0, "lane a"),
              "disk preflight: drive=x free_bytes=0 floor_bytes=0 label=lane a");
}

// Expectations depend on the native path style. Paths that exist, or whose missing tail hangs
// under an existing absolute folder, map to their root; paths that resolve to nothing are echoed
// unchanged.
TEST(DriveLabel, RootForAbsoluteOrExistingPaths) {
    TempDir t;
    struct Case {
        std::string path;
        std::string want;
    };
    // On POSIX, "." and the temporary folder both resolve to "/". A relative path with no existing
    // ancestor ("no/such") and the empty string come back as written.
    const std::vector<Case> posix = {
        {t.path(), "/"}, {t / "missing/deeper", "/"}, {".", "/"}, {"no/such", "no/such"}, {"", ""},
        {"/", "/"},
    };
    // The temporary folder is on drive C:; a share that does not exist keeps its prefix's text.
    const std::vector<Case> windows = {
        {t.path(), "C:\\"},       {t / "missing/deeper", "C:\\"},
        {"c:\\no\\such", "C:\\"}, {"\\\\srv\\share\\x", "\\\\srv\\share"},
        {"no/such", "no/such"},   {"", ""},
    };
    for (const auto& c : kNativePathStyle == PathStyle::Windows ? windows : posix) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(drive_label(c.path), c.want);
    }
}

// Each case adds its words after --path. The first --floor-gb value wins: "2" then "x" gives 2 GiB
// and no error. A bare --floor-gb, or none at all, falls back to 32 GiB (34359738368). A leading
// "+" is accepted. A minus sign, fractions, unit suffixes, empty text and leading spaces exit with
// code 2.
TEST(DiskFloor, FloorOptionParsing) {
    TempDir t;
    // A fake free space near the top of the uint64 range, so that every floor accepted here passes
    // and only parsing decides the outcome.
    auto plenty = [](const std::string&) -> IoResult<uint64_t> { return UINT64_MAX - 1; };
    const std::string free_text = " free_bytes=" + std::to_string(UINT64_MAX - 1) + " floor_bytes=";
    struct Case {
        Words extra;
        int code;
        std::string floor_or_err;  // floor_bytes on success, stderr on failure
    } cases[] = {
        {{"--floor-gb", "10"}, 0, "10737418240"},
        {{"--floor-gb", "+1"}, 0, "1073741824"},
        {{"--floor-gb", "0"}, 0, "0"},
        {{}, 0, "34359738368"},
        {{"--floor-gb"}, 0, "34359738368"},
        {{"--floor-gb", "2", "--floor-gb", "x"}, 0, "2147483648"},
        {{"--floor-gb", "-1"}, 2, "disk-floor: --floor-gb takes whole GiB, got -1\n"},
        {{"--floor-gb", "1.5"}, 2, "disk-floor: --floor-gb takes whole GiB, got 1.5\n"},
        {{"--floor-gb", "1G"}, 2, "disk-floor: --floor-gb takes whole GiB, got 1G\n"},
        {{"--floor-gb", ""}, 2, "disk-floor: --floor-gb takes whole GiB, got \n"},
        {{"--floor-gb", " 1"}, 2, "disk-floor: --floor-gb takes whole GiB, got  1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        Words words = {"--path", t.path()};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        // Only the stubbed probe runs. The real disk is never read in this loop.
        HandlerRun r = run_disk_floor(words, plenty);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            // On success stdout holds exactly one preflight line and stderr stays empty.
            EXPECT_EQ(r.out, "disk preflight: drive=/" + free_text + c.floor_or_err + "\n");
            EXPECT_EQ(r.err, "");
        } else {
            // A parse error prints nothing on stdout. The message goes to stderr with exit code 2.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.floor_or_err);
        }
    }
}

// The comparison is free >= floor. A floor of 3 GiB passes with exactly 3221225472 bytes free and
// fails with 3221225471. The failing run still prints the preflight line on stdout before the
// RESOURCE line on stderr.
TEST(DiskFloor, FreeEqualToTheFloorPassesOneByteLessFails) {
    // exactly(n) builds a probe that reports n bytes for any path it is given.
    auto exactly = [](uint64_t n) { return [n](const std::string&) -> IoResult<uint64_t> { return n; }; };
    HandlerRun pass =
        run_disk_floor({"--path", "/", "--floor-gb", "3", "--label", "lane-1"}, exactly(3 * kGiB));
    EXPECT_EQ(pass.code, 0);
    EXPECT_EQ(pass.out,
              "disk preflight: drive=/ free_bytes=3221225472 floor_bytes=3221225472 label=lane-1\n");
    EXPECT_EQ(pass.err, "");

    HandlerRun fail =
        run_disk_floor({"--path", "/", "--floor-gb", "3", "--label", "lane-1"}, exactly(3 * kGiB - 1));
    EXPECT_EQ(fail.code, 1);
    EXPECT_EQ(fail.out,
              "disk preflight: drive=/ free_bytes=3221225471 floor_bytes=3221225472 label=lane-1\n");
    EXPECT_EQ(fail.err, "RESOURCE=disk drive=/ free_bytes=3221225471 floor_bytes=3221225472" + kResourceTail);
}

// 17179869183 GiB is (2^34 - 1) * 2^30 = 2^64 - 2^30 bytes, which still fits in uint64.
// 17179869184 GiB would be 2^64 bytes, so the floor saturates at UINT64_MAX =
// 18446744073709551615. That is one byte above the fake free space of UINT64_MAX - 1, so the run
// fails with code 1 instead of wrapping to a small floor.
TEST(DiskFloor, OverflowingFloorSaturatesAndFails) {
    auto huge = [](const std::string&) -> IoResult<uint64_t> { return UINT64_MAX - 1; };
    HandlerRun below = run_disk_floor({"--path", "/", "--floor-gb", "17179869183"}, huge);
    EXPECT_EQ(below.code, 0);  // 2^64 - 2^30 bytes fits, and this fake disk holds more
    EXPECT_EQ(below.out,
              "disk preflight: drive=/ free_bytes=18446744073709551614 floor_bytes=18446744072635809792\n");

    HandlerRun over = run_disk_floor({"--path", "/", "--floor-gb", "17179869184"}, huge);
    EXPECT_EQ(over.code, 1);
    EXPECT_EQ(over.out,
              "disk preflight: drive=/ free_bytes=18446744073709551614 floor_bytes=18446744073709551615\n");
    EXPECT_EQ(over.err,
              "RESOURCE=disk drive=/ free_bytes=18446744073709551614 floor_bytes=18446744073709551615" +
                  kResourceTail);
}

// When the probe errors, the run exits with code 2 and nothing on stdout. Stderr names the path as
// given and the OS error text; here EACCES is shown as "Permission denied (os error 13)".
TEST(DiskFloor, UnreadableFreeSpace) {
    auto denied = [](const std::string&) -> IoResult<uint64_t> { return Err{IoErr::os(EACCES)}; };
    HandlerRun r = run_disk_floor({"--path", "/x", "--floor-gb", "0"}, denied);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "disk-floor: cannot read free space at /x: Permission denied (os error 13)\n");

    // With the real probe, an empty path cannot be measured and reports ENOENT, which also exits
    // with code 2.
    HandlerRun empty = run_disk_floor({"--path", "", "--floor-gb", "0"});
    EXPECT_EQ(empty.code, 2);
    EXPECT_EQ(empty.err, "disk-floor: cannot read free space at : No such file or directory (os error 2)\n");
}

// The oracle: statvfs as Python reads it.
std::optional<uint64_t> python_free_bytes(const std::string& path) {
    // Runs python3 with PATH reduced to /usr/bin:/bin and prints f_bavail * f_frsize, the space
    // available to an unprivileged user.
    Outcome o = output(
        Command("python3",
                {"-c", "import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize)", path}),
        Env::from({{"PATH", "/usr/bin:/bin"}}));
    // Returns nullopt when python3 is missing or fails, or when its trimmed output is not a u64,
    // so the caller can skip the test.
    if (!o.success()) return std::nullopt;
    return parse_u64(trim(o.out));
}

// The probe agrees with the oracle for the folder itself and for missing descendants. It also
// agrees for a path below a regular file, which shows it walks up to the nearest existing folder
// instead of failing.
TEST(FreeSpace, MatchesStatvfsAndWalksUpToAnExistingFolder) {
    TempDir t;
    auto oracle = python_free_bytes(t.path());
    if (!oracle) GTEST_SKIP() << "python3 is not available as an oracle";
    // Other writers move free space while the test runs: allow 256 MiB.
    auto near = [&](uint64_t got) {
        // The absolute difference is taken by branching, because subtracting the larger unsigned
        // value from the smaller would wrap.
        return (got > *oracle ? got - *oracle : *oracle - got) <= 256 * 1024 * 1024;
    };
    for (const std::string& p :
         {t.path(), t / "missing", t / "missing/deeper/still", t.write("file", "x") + "/under-a-file"}) {
        SCOPED_TRACE(p);
        auto got = platform::free_space_bytes(p);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_TRUE(near(*got)) << *got << " vs " << *oracle;
    }
    // The empty path has no ancestor to climb to and fails with ENOENT. A missing relative path
    // still succeeds because the probe climbs to an existing ancestor.
    auto empty = platform::free_space_bytes("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "No such file or directory (os error 2)");
    auto relative = platform::free_space_bytes("no/such/relative/path");
    EXPECT_TRUE(relative);
}

// Through the dispatcher with the real probe: floors one side and the other of the measured free
// space, each at least 256 MiB away from it.
TEST(DiskFloor, PassesAndFailsAroundTheMeasuredFreeSpace) {
    TempDir t;
    auto measured = platform::free_space_bytes(t.path());
    ASSERT_TRUE(measured);
    uint64_t margin = 256 * 1024 * 1024;
    // This floor sits at least 256 MiB under the measured free space, rounded down to whole GiB.
    // std::min keeps a disk with under 256 MiB free from wrapping and gives floor 0. For example,
    // 5 GiB + 100 MiB free leaves 4 GiB + 868 MiB, giving pass_gb = 4.
    uint64_t pass_gb = (*measured - std::min(*measured, margin)) / kGiB;
    // This floor sits at least 256 MiB above the measured free space. For example, 5 GiB + 100 MiB
    // + 256 MiB divides to 5, and adding 1 gives fail_gb = 6.
    uint64_t fail_gb = (*measured + margin) / kGiB + 1;

    TestCtx pass;
    // run_command_line goes through the dispatcher, so the subcommand name and the real probe are
    // exercised together.
    EXPECT_EQ(run_command_line(pass, {"disk-floor", "--path", t.path(), "--floor-gb", std::to_string(pass_gb),
                                      "--label", "big"}),
              0);
    std::string prefix = "disk preflight: drive=/ free_bytes=";
    // Only the prefix and suffix are compared, because the free bytes can move between the
    // measurement and the run.
    EXPECT_TRUE(pass.out.str().starts_with(prefix)) << pass.out.str();
    EXPECT_TRUE(pass.out.str().ends_with(" floor_bytes=" + std::to_string(pass_gb * kGiB) + " label=big\n"))
        << pass.out.str();
    EXPECT_EQ(pass.err.str(), "");

    TestCtx fail;
    // The path does not exist yet, so the probe measures its nearest existing ancestor.
    EXPECT_EQ(run_command_line(
                  fail, {"disk-floor", "--path", t / "not/yet/made", "--floor-gb", std::to_string(fail_gb)}),
              1);
    std::string out = fail.out.str();
    ASSERT_TRUE(out.starts_with(prefix)) << out;
    std::string floor_text = " floor_bytes=" + std::to_string(fail_gb * kGiB);
    ASSERT_TRUE(out.ends_with(floor_text + "\n")) << out;
    // The free-bytes field is cut out from between the known prefix and the floor text with its
    // trailing newline. This lets stderr be checked against the same number that stdout printed.
    std::string free_text = out.substr(prefix.size(), out.size() - prefix.size() - floor_text.size() - 1);
    auto free_bytes = parse_u64(free_text);
    ASSERT_TRUE(free_bytes) << out;
    EXPECT_LT(*free_bytes, fail_gb * kGiB);
    EXPECT_EQ(fail.err.str(), "RESOURCE=disk drive=/ free_bytes=" + free_text + floor_text + kResourceTail);
    // The preflight only measures space. It creates none of the missing folders.
    EXPECT_FALSE(exists(t / "not"));

    // The current folder when --path is absent.
    TestCtx here;
    // Without --path, the current folder is measured, and floor 0 always passes.
    EXPECT_EQ(run_command_line(here, {"disk-floor", "--floor-gb", "0"}), 0);
    EXPECT_TRUE(here.out.str().starts_with(prefix) && here.out.str().ends_with(" floor_bytes=0\n"))
        << here.out.str();
}

}  // namespace
}  // namespace quarn

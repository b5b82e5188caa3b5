/*
 * Tests the atomic write helpers, through injected rename and sleep functions that count attempts
 * and record pauses, and against the system's own rename. The retry rule, the growing pause and
 * the temporary naming are checked as tables. The write tests then check the rest: a failed write
 * keeps the old target and leaves no ".tmp." sibling, modes apply, links planted at temporary
 * names are stepped over, and concurrent writers leave one whole payload.
 */
#include "vek-store/src/atomic.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "platform/file.hpp"
#include "platform/proc_probe.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using std::chrono::milliseconds;
using testing::TempDir;

// The system's codes the retry tables use: the two transient ones, and final ones.
const int kSharing = testing::kRenameCodes.busy;
const int kDenied = testing::kRenameCodes.denied;
const int kOtherDenied = testing::kRenameCodes.other_denied;
const int kFull = testing::kRenameCodes.full;
const int kCrossDevice = testing::kRenameCodes.cross_device;

// The pid that this process's temporary names carry.
uint64_t current_pid() {
    return platform::current_pid();
}

// A rename that fails with the queued errors first, then does the real rename; it records every
// attempt and every pause.
struct FakeFs {
    // Errors for the first attempts in order; with fail_forever only the first is returned, on
    // every attempt, so the list must not be empty then.
    std::vector<int> failures;
    std::vector<std::pair<std::string, std::string>> attempts;
    std::vector<int64_t> sleeps;
    bool fail_forever = false;

    // The rename logs each attempt before deciding, so failed attempts are counted too; after the
    // queued errors it renames for real and reports success as 0.
    AtomicFs fs() {
        return AtomicFs{[this](const std::string& from, const std::string& to) {
                            attempts.emplace_back(from, to);
                            if (fail_forever) return failures.front();
                            // attempts already holds this call, so attempt k (counting from 1)
                            // returns failures[k-1] while k is within the queue.
                            if (attempts.size() <= failures.size()) return failures[attempts.size() - 1];
                            auto r = platform::rename_path(from, to);
                            return r ? 0 : r.error().code;
                        },
                        [this](milliseconds d) { sleeps.push_back(d.count()); }};
    }
};

// Any name containing ".tmp." counts as a leftover; a folder that cannot be listed yields a
// message entry, so a comparison with an empty list fails instead of passing.
std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> out;
    auto entries = list_dir_sorted(dir);
    if (!entries) return {"cannot list " + dir};
    for (const auto& e : *entries)
        if (e.name.find(".tmp.") != std::string::npos) out.push_back(e.name);
    return out;
}

TEST(RetryTransient, RetriesOnlyTransientErrorsWithGrowingPauses) {
    struct Case {
        const char* name;
        std::vector<int> errors;  // results of the attempts in order; 0 = success
        size_t attempts;
        std::vector<int64_t> sleeps;
        int result;  // 0 = success, else the errno returned
    };
    // The table implies ten attempts, with a pause of twice the failure count before each retry
    // and none after the last: ten denials give nine pauses, 2 to 18 ms. A final code ends the
    // loop at once, even after a transient one.
    std::vector<Case> cases = {
        {"success at once", {0}, 1, {}, 0},
        {"busy twice then success", {kSharing, kSharing, 0}, 3, {2, 4}, 0},
        {"access denied then success", {kDenied, 0}, 2, {2}, 0},
        {"permission then success", {kOtherDenied, 0}, 2, {2}, 0},
        {"final error at once", {kFull}, 1, {}, kFull},
        {"transient then final", {kSharing, kCrossDevice}, 2, {2}, kCrossDevice},
        {"always denied", std::vector<int>(10, kDenied), 10, {2, 4, 6, 8, 10, 12, 14, 16, 18}, kDenied},
    };
    // The numbers of the other system's transient codes mean other things here.
    for (int code : testing::kRenameCodes.foreign_transient) {
        // These codes get one attempt and no pause: here they end the loop.
        cases.push_back({"the other system's transient number is final here", {code}, 1, {}, code});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t n = 0;
        std::vector<int64_t> sleeps;
        auto r = retry_transient(
            kRenameAttempts,
            [&]() -> IoResult<Unit> {
                // at() throws when the retry makes more attempts than the case lists, so an extra
                // attempt fails loudly.
                int e = c.errors.at(n++);
                if (e) return Err{IoErr::os(e)};
                return Unit{};
            },
            [&](milliseconds d) { sleeps.push_back(d.count()); });
        EXPECT_EQ(n, c.attempts);
        EXPECT_EQ(sleeps, c.sleeps);
        if (c.result == 0) {
            EXPECT_TRUE(r.ok());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().code, c.result);
        }
    }
}

// The pause is twice the count, capped: 25 gives exactly 50, and every count above stays at 50.
TEST(BackoffDelay, DoublesTheFailureCountUpToFifty) {
    const std::vector<std::pair<unsigned, int64_t>> cases = {{1, 2},   {2, 4},   {9, 18},
                                                             {25, 50}, {26, 50}, {1000, 50}};
    for (auto [n, ms] : cases) EXPECT_EQ(backoff_delay(n).count(), ms) << n;
}

TEST(AtomicTempPath, ReplacesTheFileNameBesideTheTarget) {
    struct Case {
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {"/c/release.json", "/c/release.json.tmp.4321-0"},
        {"release.json", "release.json.tmp.4321-0"},
        {"a/b/", "a/b.tmp.4321-0"},
        {"/x", "/x.tmp.4321-0"},
        {"dir/\xff.bin", "dir/epoch.tmp.4321-0"},
        {"a/..", "a/../epoch.tmp.4321-0"},
        {"/", "/epoch.tmp.4321-0"},
    };
    // A trailing separator is dropped before the suffix. A name that is not UTF-8 is replaced by
    // "epoch" in the same folder, and for ".." and the root, "epoch" goes inside them.
    for (const auto& c : cases) {
        EXPECT_EQ(atomic_temp_path(testing::native(c.target), 4321, 0), testing::native(c.expected))
            << c.target;
    }
}

// Both writes share one FakeFs, and each rename succeeds at its first attempt, so exactly two
// attempts are logged.
TEST(WriteAtomic, TemporaryNamesCarryThePidAndOneSequenceValuePerCall) {
    TempDir dir;
    FakeFs fake;
    auto fs = fake.fs();
    ASSERT_TRUE(write_atomic_inner(dir / "release.json", "a", Durable::No, {}, fs));
    ASSERT_TRUE(write_atomic_inner(dir / "other.bin", "b", Durable::Yes, {}, fs));
    ASSERT_EQ(fake.attempts.size(), 2u);
    std::string prefix = dir / ("release.json.tmp." + std::to_string(current_pid()) + "-");
    const std::string& first = fake.attempts[0].first;
    ASSERT_EQ(first.substr(0, prefix.size()), prefix);
    // The sequence is read back from the first name, so the counter's start need not be known; the
    // second call, for another target, takes the next value, so the counter is shared across
    // targets.
    uint64_t seq = std::stoull(first.substr(prefix.size()));
    EXPECT_EQ(fake.attempts[1].first, atomic_temp_path(dir / "other.bin", current_pid(), seq + 1));
    // The rename goes straight onto the target itself.
    EXPECT_EQ(fake.attempts[0].second, dir / "release.json");
    EXPECT_EQ(testing::read_file(dir / "release.json"), "a");
    EXPECT_EQ(testing::read_file(dir / "other.bin"), "b");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(WriteAtomic, RenameFailuresRemoveTheTemporaryFileAndKeepTheTarget) {
    struct Case {
        const char* name;
        std::vector<int> failures;
        bool forever;
        size_t attempts;
        std::vector<int64_t> sleeps;
        int result;
    };
    const std::vector<Case> cases = {
        {"sharing violation twice", {kSharing, kSharing}, false, 3, {2, 4}, 0},
        {"final error", {kCrossDevice}, false, 1, {}, kCrossDevice},
        {"denied forever", {kDenied}, true, 10, {2, 4, 6, 8, 10, 12, 14, 16, 18}, kDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string target = dir.write("release.json", "old");
        // The fields are filled in order: failures, attempts, sleeps, fail_forever; the two logs
        // start empty.
        FakeFs fake{c.failures, {}, {}, c.forever};
        auto r = write_atomic_inner(target, "new", Durable::No, {}, fake.fs());
        EXPECT_EQ(fake.attempts.size(), c.attempts);
        EXPECT_EQ(fake.sleeps, c.sleeps);
        if (c.result == 0) {
            EXPECT_TRUE(r.ok());
            EXPECT_EQ(testing::read_file(target), "new");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().code, c.result);
            EXPECT_EQ(testing::read_file(target), "old");
        }
        // The temporary file must be gone on every outcome, including ten refused renames.
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
}

// The real rename against a file that another handle holds without sharing deletion (Windows refuses
// the rename then: access denied for a held target, a sharing violation for a held source): the hold
// ends in the pause after `release_after` failed attempts (never when 0), and every pause finds the
// target still whole and old.
TEST(WriteAtomic, RenameWaitsForAFileHeldOpen) {
    struct Case {
        const char* name;
        bool hold_temporary;  // else the target
        unsigned release_after;
        std::vector<int64_t> sleeps;
        int error;  // of each failed attempt
    };
    const std::vector<Case> cases = {
        {"target held for two attempts", false, 2, {2, 4}, kDenied},
        {"temporary file held for one attempt", true, 1, {2}, kSharing},
        {"target held past the last attempt", false, 0, {2, 4, 6, 8, 10, 12, 14, 16, 18}, kDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string target = dir.write("release.json", "old");
        testing::DeleteBlocker blocker;
        if (!c.hold_temporary) {
            if (auto why = blocker.hold(target); !why.empty()) GTEST_SKIP() << why;
        }
        std::vector<int> codes;
        std::vector<int64_t> sleeps;
        std::vector<std::string> seen;
        AtomicFs fs{[&](const std::string& from, const std::string& to) {
                        // The temporary file's name is known only at the first rename, so it is
                        // held then, before the real rename runs.
                        if (c.hold_temporary && codes.empty()) {
                            EXPECT_EQ(blocker.hold(from), "");
                        }
                        auto r = platform::rename_path(from, to);
                        codes.push_back(r ? 0 : r.error().code);
                        return codes.back();
                    },
                    [&](milliseconds d) {
                        sleeps.push_back(d.count());
                        // Each pause reads the target, to show it is still whole and old while the
                        // rename is refused.
                        seen.push_back(testing::read_file(target));
                        // A release_after of 0 never matches, since the count is at least 1 here,
                        // so the hold then lasts past the last attempt.
                        if (sleeps.size() == c.release_after) blocker.release();
                    }};
        auto r = write_atomic_inner(target, "new contents", Durable::Yes, {}, fs);
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(seen, std::vector<std::string>(c.sleeps.size(), "old"));
        // Each pause follows one failed attempt; the attempt after the last pause either succeeds
        // (0) or, with no release, is the tenth failure.
        std::vector<int> failed(c.sleeps.size(), c.error);
        if (c.release_after != 0) {
            failed.push_back(0);
            EXPECT_EQ(codes, failed);
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(testing::read_file(target), "new contents");
        } else {
            failed.push_back(c.error);
            EXPECT_EQ(codes, failed);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, c.error) << r.error().display();
            blocker.release();
            EXPECT_EQ(testing::read_file(target), "old");
        }
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
}

TEST(WriteAtomic, MissingFolderFailsAtCreateWithoutRename) {
    TempDir dir;
    FakeFs fake;
    // The parent folders do not exist, so creating the temporary file fails with NotFound before
    // any rename is tried; the message must be the system's own for that case.
    auto r = write_atomic_inner(dir / "no/such/file", "x", Durable::Yes, {}, fake.fs());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_os(IoKind::NotFound)) << r.error().debug();
    EXPECT_EQ(r.error().display(), testing::system_error(testing::Provoked::MissingFolder).display());
    EXPECT_TRUE(fake.attempts.empty());
}

TEST(WriteAtomic, RealRenameErrorIsReturned) {
    TempDir dir;
    // A non-empty folder cannot be replaced by a file.
    dir.write("target/inside", "x");
    // The public write_atomic is used here, so the system's rename and retries decide the error.
    auto r = write_atomic(dir / "target", "bytes");
    ASSERT_FALSE(r.ok());
    // Windows refuses it as access denied, which is retried to the end.
    EXPECT_EQ(r.error().code, testing::system_error(testing::Provoked::FolderInTheWay).code);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(WriteAtomic, EveryVariantReplacesAnExistingTarget) {
    TempDir dir;
    std::string target = dir.write("f", "old contents that are longer");
    // The length is given so that the NUL byte is kept; the old contents are longer than each new
    // payload, so any stale tail would show.
    ASSERT_TRUE(write_atomic(target, std::string("a\0b", 3)));
    EXPECT_EQ(testing::read_file(target), std::string("a\0b", 3));
    ASSERT_TRUE(write_atomic_text(target, "text"));
    EXPECT_EQ(testing::read_file(target), "text");
    // An empty payload still replaces the file.
    ASSERT_TRUE(write_atomic_durable(target, ""));
    EXPECT_EQ(testing::read_file(target), "");
    ASSERT_TRUE(write_atomic_durable_text(target, "durable"));
    EXPECT_EQ(testing::read_file(target), "durable");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

TEST(WriteAtomic, RequestedModeIsApplied) {
    if (!testing::kModeBits) GTEST_SKIP() << "Windows files have no permission bits";
    TempDir dir;
    // With umask 022, a write without a mode gives 0644, so "plain" shows the default while the
    // 0600 files show the requested mode being applied.
    mode_t old = ::umask(022);
    ASSERT_TRUE(write_atomic_durable_text(dir / "secret", "s", 0600));
    ASSERT_TRUE(write_atomic_text(dir / "plain", "p"));
    // A stale temporary file of the name the next call will use must not hand its permissions on.
    uint64_t next = next_atomic_sequence() + 1;
    // The value after the one next_atomic_sequence returns is the one the following write uses, so
    // the stale file is planted at exactly that name.
    std::string stale = atomic_temp_path(dir / "again", current_pid(), next);
    // The planted name is made relative by dropping the folder and its separator.
    dir.write(stale.substr(dir.path().size() + 1), "stale stale stale");
    ASSERT_EQ(::chmod(stale.c_str(), 0644), 0);
    ASSERT_TRUE(write_atomic_durable_text(dir / "again", "s", 0600));
    ::umask(old);
    struct Case {
        const char* file;
        mode_t mode;
    };
    // "again" must be 0600 despite the stale 0644 file at its temporary name, and must hold the
    // new text.
    for (const Case& c : {Case{"secret", 0600}, Case{"plain", 0644}, Case{"again", 0600}}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.file;
    }
    EXPECT_EQ(testing::read_file(dir / "again"), "s");
}

TEST(WriteAtomic, ConcurrentWritersLeaveOneCompletePayload) {
    TempDir dir;
    std::string target = dir / "shared";
    // Eight payloads with different lengths (4096 to 4103 bytes) and letters, so a torn or mixed
    // result matches none of them.
    std::vector<std::string> payloads;
    for (int i = 0; i < 8; ++i) payloads.push_back(std::string(4096 + i, static_cast<char>('a' + i)));
    // Where a rename over a file that another rename has open at that moment is refused, with eight
    // writers at once the bounded retries can run out, and that write reports it and leaves nothing.
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (const auto& p : payloads)
        threads.emplace_back([&target, &p, &written] {
            // Twenty writes per thread, 160 in all, to make overlapping renames likely.
            for (int k = 0; k < 20; ++k) {
                auto w = write_atomic(target, p);
                if (w) {
                    ++written;
                } else if (!testing::kOpenFilesBlockRenames ||
                           !platform::is_transient_rename_error(w.error())) {
                    // The only allowed failure is a transient rename error where open files block
                    // renames; any other failure fails the test.
                    ADD_FAILURE() << w.error().debug();
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_GT(written.load(), 0);
    std::string got = testing::read_file(target);
    // The final contents must equal one payload whole.
    EXPECT_NE(std::find(payloads.begin(), payloads.end(), got), payloads.end());
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A link planted at the next temporary name (another user's file behind it) receives nothing: the
// temporary file is created new, at the next free name, and none is left behind.
TEST(WriteAtomic, PlantedTemporaryNameIsSteppedOver) {
    TempDir t;
    std::string victim = t.write("victim", "theirs\n");
    std::string target = t / "node.key";
    // The next three sequence names get links to the victim, so the write must step past each one
    // to a free name.
    uint64_t next = next_atomic_sequence() + 1;
    for (uint64_t seq = next; seq < next + 3; ++seq) {
        std::string why = testing::make_file_link(victim, atomic_temp_path(target, current_pid(), seq));
        // Where links cannot be made, the test is skipped.
        if (!why.empty()) GTEST_SKIP() << why;
    }
    ASSERT_TRUE(write_atomic_durable_text(target, "secret", 0600));
    // The victim is unchanged, so nothing was written through a link.
    EXPECT_EQ(testing::read_file(victim), "theirs\n");
    EXPECT_EQ(testing::read_file(target), "secret");
    if (testing::kModeBits) {
        EXPECT_EQ(testing::mode_of(target) & 0777, 0600);
    }
    auto entries = list_dir_sorted(t.path());
    ASSERT_TRUE(entries);
    size_t regular = 0;
    // Links are not counted as regular files.
    for (const auto& e : *entries) regular += e.type == NodeKind::File;
    EXPECT_EQ(regular, 2u);  // the victim and the target; the planted links stay as they were
}

TEST(WriteNewDurable, CreatesOnlyWhereNothingIs) {
    TempDir t;
    std::string target = t / "k";
    ASSERT_TRUE(write_new_durable(target, "first"));
    // The second call must fail with AlreadyExists and leave both the first contents and the
    // single entry.
    auto again = write_new_durable(target, "second");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_os(IoKind::AlreadyExists)) << again.error().debug();
    EXPECT_EQ(testing::read_file(target), "first");
    auto entries = list_dir_sorted(t.path());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 1u);
}

}  // namespace
}  // namespace quarn

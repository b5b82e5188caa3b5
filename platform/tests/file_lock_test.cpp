/*
 * Tests FileLock::acquire on real files in a fresh TempDir. A new lock file is created owner-only
 * and survives release, so the next acquire reuses the same inode. A second acquirer blocks until
 * the first lock is dropped. Links, folders and FIFOs planted at the lock name make acquire fail
 * with the system's own error, without following a link or touching its target.
 */
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dir_handle.hpp"
#include "platform/file.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

// Stats the name through a DirHandle on the test folder, so a link is reported as a link rather
// than followed. A missing entry or one that is not a regular file fails the test and returns
// inode 0.
uint64_t inode_of(const testing::TempDir& t, const std::string& name) {
    auto info = DirHandle::open(t.path()).value().stat(name);
    EXPECT_TRUE(info) << name;
    EXPECT_EQ(info ? info->kind : NodeKind::Other, NodeKind::File) << name;
    return info ? info->inode : 0;
}

TEST(FileLock, CreatesTheFileOwnerOnlyAndKeepsItAfterRelease) {
    testing::TempDir t;
    const std::string path = t / "state.json.lock";
    // A umask that would leave the owner unable to open the file again for writing.
    auto lock = [&] {
        // Umask 0277 would turn a requested 0600 into 0400, so the expected 0600 shows that
        // acquire sets the mode itself.
        testing::Umask narrow(0277);
        return FileLock::acquire(path);
    }();
    ASSERT_TRUE(lock) << lock.error().display();
    if (testing::kModeBits) {
        EXPECT_EQ(testing::mode_of(path), 0600);
    }
    // Moving the lock into a block-scoped temporary releases it at the brace; the same inode
    // afterwards shows the file was kept, not removed and made again.
    const uint64_t first = inode_of(t, "state.json.lock");
    { auto dropped = std::move(*lock); }
    auto again = FileLock::acquire(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(inode_of(t, "state.json.lock"), first);
}

TEST(FileLock, ASecondHolderWaitsForTheFirst) {
    testing::TempDir t;
    const std::string path = t / "keys.json.lock";
    auto first = FileLock::acquire(path);
    ASSERT_TRUE(first);
    std::atomic<bool> taken{false};
    std::thread second([&] {
        auto lock = FileLock::acquire(path);
        EXPECT_TRUE(lock);
        taken = true;
    });
    // The second thread gets 100 ms to take the lock; taken still false then means its acquire is
    // waiting.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(taken) << "the lock was taken while another holder had it";
    { auto released = std::move(*first); }
    second.join();
    EXPECT_TRUE(taken);
}

TEST(FileLock, WhatIsPlantedAtTheNameIsNeitherFollowedNorUsed) {
    // What each plant gives: a made error's text, or the system's error of that code.
    const std::string link_error = testing::system_error(testing::Provoked::LinkAtTheName).display();
    const std::string dir_error = testing::system_error(testing::Provoked::FolderAsFile).display();
    struct Case {
        const char* name;
        // Plants something at `at`; an empty text when it could, else why not.
        std::string (*plant)(const testing::TempDir& t, const std::string& at);
        std::string error;
    };
    std::vector<Case> cases = {
        {"link to a missing file",
         [](const testing::TempDir& t, const std::string& at) {
             return testing::make_file_link(t / "victim", at);
         },
         link_error},
        {"link to an existing file",
         [](const testing::TempDir& t, const std::string& at) {
             t.write("victim", "precious");
             return testing::make_file_link(t / "victim", at);
         },
         link_error},
        {"folder",
         [](const testing::TempDir&, const std::string& at) {
             return testing::make_dir(at) ? std::string() : "mkdir failed";
         },
         dir_error},
    };
    // Only where the file system has FIFOs; this case expects a made text, not a system error.
    if (testing::kFifos) {
        cases.push_back(
            {"FIFO", [](const testing::TempDir&, const std::string& at) { return testing::make_fifo(at); },
             "not a regular file"});
    }
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir t;
        const std::string at = t / "applied-state.json.lock";
        // A plant that could not be made adds its reason, joined with "; ", and the other cases
        // still run; the skip is reported only at the end.
        if (auto why = c.plant(t, at); !why.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name + ": " + why;
            continue;
        }
        // Records whether the link's target existed beforehand, so the checks below catch a target
        // the failed acquire created or overwrote.
        const bool victim = lstat_path(t / "victim").ok();
        auto lock = FileLock::acquire(at);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().display(), c.error);
        EXPECT_EQ(lstat_path(t / "victim").ok(), victim) << "the link's target was created";
        if (victim) {
            EXPECT_EQ(testing::read_file(t / "victim"), "precious");
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace quarn::platform

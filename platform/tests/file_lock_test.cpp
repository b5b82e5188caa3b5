#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dir_handle.hpp"
#include "platform/file.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

uint64_t inode_of(const testing::TempDir& t, const std::string& name) {
    auto info = DirHandle::open(t.path()).value().stat(name);
    EXPECT_TRUE(info) << name;
    EXPECT_EQ(info ? info->kind : NodeKind::Other, NodeKind::File) << name;
    return info ? info->inode : 0;
}

TEST(FileLock, CreatesTheFileOwnerOnlyAndKeepsItAfterRelease) {
    testing::TempDir t;
    const std::string path = t / "state.json.lock";
#ifdef _WIN32
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock) << lock.error().display();
#else
    // A umask that would leave the owner unable to open the file again for writing.
    mode_t old = ::umask(0277);
    auto lock = FileLock::acquire(path);
    ::umask(old);
    ASSERT_TRUE(lock) << lock.error().display();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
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
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(taken) << "the lock was taken while another holder had it";
    { auto released = std::move(*first); }
    second.join();
    EXPECT_TRUE(taken);
}

TEST(FileLock, WhatIsPlantedAtTheNameIsNeitherFollowedNorUsed) {
    // What each plant gives: a made error's text, or the system's error of that code.
#ifdef _WIN32
    const std::string link_error = os_error_text(1921);  // the name cannot be resolved
    const std::string dir_error = os_error_text(5);      // access denied to a folder opened as a file
#else
    const std::string link_error = "Too many levels of symbolic links (os error 40)";
    const std::string dir_error = "Is a directory (os error 21)";
#endif
    struct Case {
        const char* name;
        // Plants something at `at`; an empty text when it could, else why not.
        std::string (*plant)(const testing::TempDir& t, const std::string& at);
        std::string error;
    };
    const Case cases[] = {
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
#ifndef _WIN32
        {"FIFO",
         [](const testing::TempDir&, const std::string& at) {
             return ::mkfifo(at.c_str(), 0600) == 0 ? std::string() : "mkfifo failed";
         },
         "not a regular file"},
#endif
        {"folder",
         [](const testing::TempDir&, const std::string& at) {
             return testing::make_dir(at) ? std::string() : "mkdir failed";
         },
         dir_error},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir t;
        const std::string at = t / "applied-state.json.lock";
        if (auto why = c.plant(t, at); !why.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name + ": " + why;
            continue;
        }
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

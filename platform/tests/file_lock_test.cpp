#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testsupport/support.hpp"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

ino_t inode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

TEST(FileLock, CreatesTheFileOwnerOnlyAndKeepsItAfterRelease) {
    testing::TempDir t;
    const std::string path = t / "state.json.lock";
    // A umask that would leave the owner unable to open the file again for writing.
    mode_t old = ::umask(0277);
    auto lock = FileLock::acquire(path);
    ::umask(old);
    ASSERT_TRUE(lock) << lock.error().display();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const ino_t first = st.st_ino;
    { auto dropped = std::move(*lock); }
    auto again = FileLock::acquire(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(inode_of(path), first);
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
    struct Case {
        const char* name;
        void (*plant)(const testing::TempDir& t, const std::string& at);
        const char* error;
    };
    const Case cases[] = {
        {"link to a missing file",
         [](const testing::TempDir& t, const std::string& at) {
             ASSERT_EQ(::symlink((t / "victim").c_str(), at.c_str()), 0);
         },
         "Too many levels of symbolic links (os error 40)"},
        {"link to an existing file",
         [](const testing::TempDir& t, const std::string& at) {
             t.write("victim", "precious");
             ASSERT_EQ(::chmod((t / "victim").c_str(), 0644), 0);
             ASSERT_EQ(::symlink((t / "victim").c_str(), at.c_str()), 0);
         },
         "Too many levels of symbolic links (os error 40)"},
        {"FIFO",
         [](const testing::TempDir&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "not a regular file"},
        {"folder",
         [](const testing::TempDir&, const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); },
         "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir t;
        const std::string at = t / "applied-state.json.lock";
        c.plant(t, at);
        struct stat before {};
        const bool victim = ::stat((t / "victim").c_str(), &before) == 0;
        auto lock = FileLock::acquire(at);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().display(), c.error);
        struct stat after {};
        EXPECT_EQ(::stat((t / "victim").c_str(), &after) == 0, victim) << "the link's target was created";
        if (victim) {
            EXPECT_EQ(testing::read_file(t / "victim"), "precious");
            EXPECT_EQ(after.st_mode & 07777, 0644u);
        }
    }
}

}  // namespace
}  // namespace quarn::platform

// Exclusive advisory locks that serialise a read-modify-write of one file among concurrent runs.
// The lock is a file of its own: it is never deleted (a process that deleted it could let two
// others each lock a different file of the same name), never reached through a link, and only
// processes that take the same lock are held back; readers that take none are not.
#pragma once

#include <cstdint>
#include <string>

#include "base/io.hpp"

namespace quarn::platform {

class FileLock {
  public:
    // Opens `lock_path`, creating it with mode 0600 when it is missing, and waits until this
    // process holds its exclusive lock. A link at the name is an error (it is neither followed nor
    // replaced), and so is anything but a regular file there (not_regular_file).
    static IoResult<FileLock> acquire(const std::string& lock_path);

    FileLock(FileLock&& o) noexcept;
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock; the file stays.
    ~FileLock();

  private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    void release();

    std::intptr_t handle_ = -1;  // the open lock file, as the system names it
};

}  // namespace quarn::platform

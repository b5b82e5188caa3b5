#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unique_fd.hpp"

namespace quarn::platform {

namespace {

// Close-on-exec: a child that outlives the run (a build, a hook) must not keep holding the lock.
// Non-blocking: a FIFO planted at the name must not hang the open.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Bounds the retries when the file vanishes between the two opens, which only a process that
// breaks the never-delete rule can cause.
constexpr int kOpenAttempts = 8;

IoResult<UniqueFd> open_lock_file(const std::string& path) {
    if (has_nul(path)) return Err{IoErr::os(EINVAL)};
    int e = 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // Created new, or else opened as it is: O_EXCL never follows a link, O_NOFOLLOW refuses one.
        UniqueFd fd(::open(path.c_str(), kOpenFlags | O_CREAT | O_EXCL, 0600));
        if (fd) {
            // Exactly 0600 whatever the umask, so a later run of the same user can open it again.
            if (::fchmod(fd.get(), 0600) != 0) return Err{IoErr::last()};
            return fd;
        }
        if (errno != EEXIST) return Err{IoErr::last()};
        fd.reset(::open(path.c_str(), kOpenFlags));
        if (fd) return fd;
        e = errno;
        if (e != ENOENT) break;
    }
    return Err{IoErr::os(e)};
}

}  // namespace

IoResult<FileLock> FileLock::acquire(const std::string& lock_path) {
    auto fd = open_lock_file(lock_path);
    if (!fd) return Err{fd.error()};
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return Err{IoErr::last()};
    if (!S_ISREG(st.st_mode)) return Err{IoErr::not_regular_file()};
    while (::flock(fd->get(), LOCK_EX) != 0) {
        if (errno != EINTR) return Err{IoErr::last()};
    }
    return FileLock(fd->release());
}

void FileLock::release() {
    // Closing the only descriptor of the open file releases its lock.
    if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace quarn::platform

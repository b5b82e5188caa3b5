// The lock's ownership, which every system shares; taking and releasing it is the system's own.
#include "platform/file_lock.hpp"

#include <utility>

namespace quarn::platform {

FileLock::FileLock(FileLock&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        release();
        handle_ = std::exchange(o.handle_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

}  // namespace quarn::platform

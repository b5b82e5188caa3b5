#include "platform/freespace.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "base/path.hpp"

namespace quarn::platform {

IoResult<uint64_t> free_space_bytes(const std::string& path) {
    if (path.empty()) return Err{IoErr::os(ENOENT)};
    std::string at = path;
    if (at.front() != '/') {
        auto cwd = current_dir();
        if (!cwd) return Err{cwd.error()};
        at = join(*cwd, at);
    }
    for (;;) {
        struct statvfs st {};
        if (::statvfs(at.c_str(), &st) == 0) {
            // f_bavail, not f_bfree: the blocks reserved for root are no room for a CI job. The
            // block count is in units of f_frsize, not f_bsize.
            uint64_t bytes;
            if (__builtin_mul_overflow(static_cast<uint64_t>(st.f_bavail), static_cast<uint64_t>(st.f_frsize),
                                       &bytes))
                bytes = UINT64_MAX;
            return bytes;
        }
        int e = errno;
        auto up = (e == ENOENT || e == ENOTDIR) ? parent(at) : std::nullopt;
        if (!up) return Err{IoErr::os(e)};
        at = std::move(*up);
    }
}

}  // namespace quarn::platform

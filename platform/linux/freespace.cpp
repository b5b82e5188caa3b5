#include "platform/freespace.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "base/arith.hpp"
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
            return saturating_mul(st.f_bavail, st.f_frsize);
        }
        int e = errno;
        auto up = (e == ENOENT || e == ENOTDIR) ? parent(at) : std::nullopt;
        if (!up) return Err{IoErr::os(e)};
        at = std::move(*up);
    }
}

}  // namespace quarn::platform

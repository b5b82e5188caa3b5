#include "platform/freespace.hpp"

#include <sys/statvfs.h>

#include "base/arith.hpp"
#include "base/path.hpp"

namespace quarn::platform {

IoResult<std::string> absolute_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    auto cwd = current_dir();
    if (!cwd) return Err{cwd.error()};
    return join(*cwd, path);
}

IoResult<uint64_t> volume_free_bytes(const std::string& at) {
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0) return Err{IoErr::last()};
    // f_bavail, not f_bfree: the blocks reserved for root are no room for a CI job. The block
    // count is in units of f_frsize, not f_bsize.
    return saturating_mul(st.f_bavail, st.f_frsize);
}

}  // namespace quarn::platform

#include "platform/freespace.hpp"

#include <windows.h>

#include "platform/windows/base/wide.hpp"

namespace quarn::platform {

IoResult<std::string> absolute_path(const std::string& path) {
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    auto full = win::full_path(*w);
    if (!full) return Err{full.error()};
    return win::narrow(*full);
}

IoResult<uint64_t> volume_free_bytes(const std::string& at) {
    auto w = win::wide_path(at);
    if (!w) return Err{w.error()};
    // The bytes available to this user: a quota counts, as root's reserve does on Linux.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(w->c_str(), &available, nullptr, nullptr)) return Err{IoErr::last()};
    return uint64_t{available.QuadPart};
}

}  // namespace quarn::platform

#include "platform/freespace.hpp"

#include <windows.h>

#include "platform/windows/base/wide.hpp"

namespace quarn::platform {

IoResult<uint64_t> free_space_bytes(const std::string& path) {
    if (path.empty()) return Err{IoErr::of_kind(IoKind::NotFound)};
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    auto full = win::full_path(*w);
    if (!full) return Err{full.error()};
    std::wstring at = std::move(*full);
    for (;;) {
        // The bytes available to this user: a quota counts, as root's reserve does on Linux.
        ULARGE_INTEGER available{};
        if (GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr))
            return uint64_t{available.QuadPart};
        IoErr e = IoErr::last();
        // A missing folder, or a file, is measured on the folder that holds it.
        bool up =
            e.code == ERROR_FILE_NOT_FOUND || e.code == ERROR_PATH_NOT_FOUND || e.code == ERROR_DIRECTORY;
        std::wstring above = at;
        while (!above.empty() && above.back() == L'\\') above.pop_back();
        size_t cut = above.find_last_of(L'\\');
        if (!up || cut == std::wstring::npos) return Err{e};
        above.resize(cut + 1);
        at = std::move(above);
    }
}

}  // namespace quarn::platform

#include "platform/windows/base/wide.hpp"

#include <fcntl.h>
#include <io.h>

namespace quarn::win {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

IoResult<std::wstring> wide_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Err{IoErr::of_kind(IoKind::InvalidInput)};
    std::wstring w = widen(path);
    for (wchar_t& c : w) {
        if (c == L'/') c = L'\\';
    }
    return w;
}

HANDLE handle_of(int fd) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands its handles out as integers
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

IoResult<UniqueFd> adopt_handle(HANDLE h) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        IoErr e = IoErr::of_kind(IoKind::OutOfMemory);
        CloseHandle(h);
        return Err{e};
    }
    return UniqueFd(fd);
}

// Marks the open entry for deletion (it goes when its last handle closes). A read-only file is
// made writable first, as a plain delete would refuse it.
DWORD delete_open(HANDLE h, DWORD attributes) {
    FILE_DISPOSITION_INFO del{TRUE};
    if (SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) return 0;
    DWORD e = GetLastError();
    if (e != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return e;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return e;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) return 0;
    return GetLastError();
}

}  // namespace quarn::win

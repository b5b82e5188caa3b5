/*
 * Converts text between the program's UTF-8 and the UTF-16 of the wide Windows calls, and moves
 * handles into C runtime descriptors. widen and narrow each call the system converter twice, once
 * to measure and once to fill. wide_path builds on widen and, for long paths, on full_path, which
 * sizes its buffer through fill_growing.
 */
#include "platform/windows/base/wide.hpp"

#include <fcntl.h>
#include <io.h>

#include "base/text.hpp"

namespace quarn::win {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    // With a null output and room 0 the call returns only the UTF-16 units needed, so the string
    // is sized exactly before the second call fills it.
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

std::string narrow_wtf8(std::wstring_view w) {
    std::string s;
    s.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        bool high = c >= 0xd800 && c < 0xdc00;
        if (high && i + 1 < w.size() && w[i + 1] >= 0xdc00 && w[i + 1] < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (w[++i] - 0xdc00);
        append_utf8(s, c);
    }
    return s;
}

IoResult<std::wstring> full_path(const std::wstring& path) {
    std::wstring buf;
    if (!fill_growing(
            buf, [&](wchar_t* p, DWORD room) { return GetFullPathNameW(path.c_str(), room, p, nullptr); }))
        return Err{IoErr::last()};
    return buf;
}

namespace {

// The longest path the calls take in the plain form everywhere: MAX_PATH less the NUL and the room
// CreateDirectoryW keeps for an 8.3 name.
constexpr size_t kPlainPathUnits = 247;

}  // namespace

IoResult<std::wstring> wide_path(const std::string& path) {
    if (has_nul(path)) return Err{IoErr::of_kind(IoKind::InvalidInput)};
    std::wstring w = widen(path);
    for (wchar_t& c : w) {
        if (c == L'/') c = L'\\';
    }
    // Short paths, and those already verbatim or object-manager prefixed, come back with only
    // their slashes turned: "C:/a" gives "C:\a".
    if (w.size() <= kPlainPathUnits || w.starts_with(L"\\\\?\\") || w.starts_with(L"\\??\\")) return w;
    // The verbatim form is taken as it is, so "." and ".." are resolved first.
    auto full = full_path(w);
    if (!full) return Err{full.error()};
    std::wstring_view f = *full;
    if (f.starts_with(L"\\\\.\\")) return L"\\\\?\\" + std::wstring(f.substr(4));
    // "\\server\share\x" becomes "\\?\UNC\server\share\x", its two leading backslashes dropped.
    if (f.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(f.substr(2));
    if (f.size() >= 3 && f[1] == L':' && f[2] == L'\\') return L"\\\\?\\" + *full;
    return *full;
}

HANDLE handle_of(int fd) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands its handles out as integers
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

IoResult<UniqueFd> adopt_handle(HANDLE h) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        // Any failure to adopt is reported as OutOfMemory, and the handle is closed so the caller
        // is left holding nothing.
        IoErr e = IoErr::of_kind(IoKind::OutOfMemory);
        CloseHandle(h);
        return Err{e};
    }
    return UniqueFd(fd);
}

}  // namespace quarn::win

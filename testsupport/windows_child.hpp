// For the small Windows programs the tests start as children (built static, without the project's
// libraries): their wide arguments as UTF-8, whole writes to a standard handle, and where the
// tests find them.
#pragma once

#include <windows.h>

#include <string>

namespace quarn::testing {

inline std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return s;
}

inline void put(HANDLE h, const std::string& s) {
    DWORD done = 0;
    WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}

// The program `name`, built beside the running test program.
inline std::string beside_this_program(const std::string& name) {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir.resize(dir.find_last_of(L'\\') + 1);
    return utf8(dir.c_str()) + name;
}

}  // namespace quarn::testing

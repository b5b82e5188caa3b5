// This system's path rules and temporary folder.
#include "base/path.hpp"
#include "base/env.hpp"
#include "platform/windows/base/wide.hpp"

namespace quarn {

const PathStyle kNativePathStyle = PathStyle::Windows;

// GetTempPathW's own order, read from the environment the command was given.
std::string temp_dir(const Env& env) {
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        auto t = env.get(name);
        if (t && !t->empty()) return std::string(*t);
    }
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? win::narrow(std::wstring_view(buf, n)) : std::string("C:\\Windows");
}

}  // namespace quarn

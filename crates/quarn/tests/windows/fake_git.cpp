// A stand-in for git.exe in the Windows tests of pool-sweep (no git runs under Wine). Every call
// ends with code 1, as a git that knows no such commit would. The first call only, the one that
// creates the folder named by FAKE_GIT_MARK, also makes the moves listed in FAKE_GIT_FIRST_MOVES
// ("from|to|from|to...", each by MoveFileExW replacing a file at the target) and then creates
// "moved" in that folder when all of them worked: a test changes the tree at the moment the sweep
// asks git about a held pool.
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring variable(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

std::vector<std::wstring> split(const std::wstring& s) {
    std::vector<std::wstring> parts;
    for (size_t at = 0; at <= s.size();) {
        size_t bar = s.find(L'|', at);
        if (bar == std::wstring::npos) bar = s.size();
        parts.push_back(s.substr(at, bar - at));
        at = bar + 1;
    }
    return parts;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv);

int wmain(int /*argc*/, wchar_t** /*argv*/) {
    std::wstring mark = variable(L"FAKE_GIT_MARK");
    if (mark.empty() || !CreateDirectoryW(mark.c_str(), nullptr)) return 1;
    auto moves = split(variable(L"FAKE_GIT_FIRST_MOVES"));
    if (moves.size() % 2 != 0) return 1;
    for (size_t i = 0; i < moves.size(); i += 2)
        if (!MoveFileExW(moves[i].c_str(), moves[i + 1].c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    HANDLE done = CreateFileW((mark + L"\\moved").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (done != INVALID_HANDLE_VALUE) CloseHandle(done);
    return 1;
}

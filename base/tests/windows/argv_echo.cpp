// A child for the Windows process runner's tests. The first argument picks what it does:
//   args A B ...  prints each argument after "args" on a line of its own, as the C runtime parsed it
//   exit N        exits with code N
//   spill N       writes N bytes to stdout and N to stderr, alternating in pieces
//   stdin         prints how many bytes its standard input held
//   env NAME      prints NAME's value, or "unset"
//   cwd           prints the folder it runs in
//   linger        starts "sleep" as a child that inherits its streams, then exits at once
//   sleep         waits 20 s
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "testsupport/windows_child.hpp"

using quarn::testing::put;
using quarn::testing::utf8;

// The wide entry point: the arguments as the C runtime parsed the command line, before any code page.
extern "C" int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) put(out, utf8(argv[i]) + "\n");
    } else if (mode == L"exit" && argc > 2) {
        return static_cast<int>(std::wcstoul(argv[2], nullptr, 0));
    } else if (mode == L"spill" && argc > 2) {
        size_t left = std::wcstoul(argv[2], nullptr, 10);
        std::string piece(65536, 'x');
        while (left > 0) {
            std::string part = piece.substr(0, left < piece.size() ? left : piece.size());
            put(out, part);
            put(GetStdHandle(STD_ERROR_HANDLE), part);
            left -= part.size();
        }
    } else if (mode == L"stdin") {
        char buf[4096];
        DWORD got = 0;
        size_t total = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0)
            total += got;
        put(out, std::to_string(total) + "\n");
    } else if (mode == L"env" && argc > 2) {
        wchar_t buf[4096];
        DWORD n = GetEnvironmentVariableW(argv[2], buf, 4096);
        put(out, n == 0 ? std::string("unset\n") : utf8(buf) + "\n");
    } else if (mode == L"cwd") {
        wchar_t buf[4096];
        GetCurrentDirectoryW(4096, buf);
        put(out, utf8(buf) + "\n");
    } else if (mode == L"linger") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
            return 9;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        put(out, "done\n");
    } else if (mode == L"sleep") {
        Sleep(20000);
    } else {
        return 2;
    }
    return 0;
}

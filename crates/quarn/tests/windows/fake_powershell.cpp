// A stand-in for powershell.exe in the seed command's tests (Wine's own is a stub). It insists on
// being called as `powershell -NoProfile -Command <script>` and runs the script: steps separated by
// ";", each one of
//   out TEXT   writes TEXT to stdout ("\n", "\r", "\t" and "\\" stand for their characters)
//   err TEXT   writes TEXT to stderr
//   spill N    writes N zero bytes to stderr
//   stdin      ends with code 7 when its standard input holds any byte
//   exit N     ends with code N
//   kill       has itself terminated, as a process killed from outside would be
// Anything else ends it with code 64 and the reason on stderr.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "testsupport/windows_child.hpp"

namespace {

using quarn::testing::utf8;

void put(DWORD stream, const std::string& s) {
    quarn::testing::put(GetStdHandle(stream), s);
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

int refuse(const std::string& why) {
    put(STD_ERROR_HANDLE, "fake powershell: " + why + "\n");
    return 64;
}

// The step's exit code, or -1 to go on.
int run_step(const std::string& step) {
    size_t space = step.find(' ');
    std::string verb = step.substr(0, space);
    std::string arg = space == std::string::npos ? std::string() : step.substr(space + 1);
    if (verb == "out" || verb == "err") {
        put(verb == "out" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, unescape(arg));
    } else if (verb == "spill") {
        std::string zeros(std::strtoul(arg.c_str(), nullptr, 10), '\0');
        put(STD_ERROR_HANDLE, zeros);
    } else if (verb == "stdin") {
        char buf[256];
        DWORD got = 0;
        if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) return 7;
    } else if (verb == "exit") {
        return static_cast<int>(std::strtoul(arg.c_str(), nullptr, 10));
    } else if (verb == "kill") {
        TerminateProcess(GetCurrentProcess(), 1);
    } else {
        return refuse("unknown step \"" + step + "\"");
    }
    return -1;
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 || std::wstring(argv[1]) != L"-NoProfile" || std::wstring(argv[2]) != L"-Command")
        return refuse("want -NoProfile -Command <script>");
    std::string script = utf8(argv[3]);
    for (size_t at = 0; at <= script.size();) {
        size_t end = script.find(';', at);
        if (end == std::string::npos) end = script.size();
        std::string step = script.substr(at, end - at);
        at = end + 1;
        if (step.empty()) continue;
        if (int code = run_step(step); code >= 0) return code;
    }
    return 0;
}

#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <memory>

#include "platform/windows/base/wide.hpp"

namespace quarn::platform {

void set_up_process_signals() {
    // The program's text is UTF-8 and its output is bytes: the console reads and shows UTF-8, and
    // the standard streams never turn "\n" into "\r\n" (nor stop at a ^Z). There is no SIGPIPE here;
    // a closed pipe is already a write error.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

std::vector<std::string> command_line_args(int /*argc*/, char** /*argv*/) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return {};
    std::unique_ptr<wchar_t*, HLOCAL (*)(HLOCAL)> free_words(words, LocalFree);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(win::narrow_wtf8(words[i]));
    return args;
}

bool stderr_is_terminal() {
    // Only a console has a mode; a pipe or file has none.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace quarn::platform

#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

}  // namespace quarn::platform

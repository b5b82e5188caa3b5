// The process's own environment, read in UTF-16 from the system (the C runtime's narrow copy is in
// the ANSI code page).
#include "base/env.hpp"
#include "platform/windows/base/wide.hpp"

namespace quarn {

Env Env::from_process() {
    Env e;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return e;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::string kv = win::narrow(p);
        size_t eq = kv.find('=', 1);  // per-drive folders are kept as "=C:=C:\..."
        if (eq == std::string::npos) continue;
        e.set(std::string_view(kv).substr(0, eq), std::string_view(kv).substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
    return e;
}

}  // namespace quarn

// Whether a Windows test runs under Wine, where a few of the system's behaviours differ: the tests
// that need them skip there, by name and with the reason.
#pragma once

#include <windows.h>

namespace quarn::testing {

inline bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Why a batch file's "%" cases cannot pass there.
inline constexpr const char* kWineBatchExpandsParameters =
    "Wine's batch interpreter expands variables again inside the parameters it substitutes (%1, %*)";

}  // namespace quarn::testing

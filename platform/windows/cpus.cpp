/*
 * Counts the processors this process may run on from the set bits of its affinity mask, giving at
 * least one.
 */
#include "platform/cpus.hpp"

#include <windows.h>

#include <bit>

namespace quarn::platform {

size_t usable_cpus() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
}

}  // namespace quarn::platform

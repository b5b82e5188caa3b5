/*
 * Fills the buffer from the system's preferred random generator, and on any failure calls
 * stop_with with the system's error text instead of returning, so no caller ever gets a partly
 * filled buffer back.
 */
#include "platform/random.hpp"

#include <windows.h>
// windows.h first: these need its types.
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

#include "base/io.hpp"
#include "base/stop.hpp"

namespace quarn::platform {

// Each call asks for at most 2^30 bytes so the count fits a ULONG: a request of 3 × 2^30 bytes
// takes three calls.
void os_random(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1U << 30));
        NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) {
            stop_with("operating system random source failed",
                      os_error_text(static_cast<int>(RtlNtStatusToDosError(st))));
        }
        done += n;
    }
}

}  // namespace quarn::platform

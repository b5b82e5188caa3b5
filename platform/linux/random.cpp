#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/io.hpp"
#include "base/stop.hpp"

namespace quarn::platform {

void os_random(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // Blocking mode (no GRND_NONBLOCK): before the pool is initialised we wait rather than hand
        // out predictable bytes. Large requests may come back short, and a signal may interrupt.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            stop_with("operating system random source failed", os_error_text(errno));
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace quarn::platform

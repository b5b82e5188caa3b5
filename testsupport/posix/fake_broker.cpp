// The test broker's connection helpers over Unix sockets.
#include "testsupport/fake_broker.hpp"

#include <sys/socket.h>

#include <stdexcept>

namespace quarn::testing {

// SOCK_CLOEXEC keeps both ends out of programs that a test starts.
StreamPair stream_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Peeks without blocking, so the bytes stay queued. The result is capped at the probe's 65536
// bytes, and both end-of-stream and errors count as 0.
size_t bytes_waiting(int fd) {
    char probe[65536];
    ssize_t n = ::recv(fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace quarn::testing

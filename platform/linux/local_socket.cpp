/*
 * Connects, listens and accepts on Linux abstract-namespace Unix stream sockets, which have no
 * file on disk, and adds thin read, send, poll, duplicate and shutdown calls over their
 * descriptors. Every descriptor made here is close-on-exec. A connected stream is left blocking; a
 * caller that must not wait uses wait_ready or SendWait::No.
 */
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quarn::platform {

namespace {

// The abstract address: a NUL byte, then the name's bytes with no terminator.
bool abstract_address(std::string_view name, sockaddr_un& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The leading NUL and the name must fit in sun_path; a longer name fails as EINVAL.
    if (name.size() + 1 > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The length covers exactly the NUL and the name's bytes, since trailing zeros would become
    // part of an abstract name; the name "ab" gives the family's offset plus 1 plus 2.
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

}  // namespace

IoResult<UniqueFd> connect_local(std::string_view name) {
    sockaddr_un addr;
    socklen_t len = 0;
    if (!abstract_address(name, addr, len)) return Err{IoErr::os(EINVAL)};
    // Non-blocking for the connect only: a full backlog then fails at once, as a busy pipe does,
    // instead of waiting for the listener.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return Err{IoErr::last()};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return Err{IoErr::last()};
    int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode is restored once the connect has succeeded.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Err{IoErr::last()};
    return fd;
}

IoResult<UniqueFd> listen_local(std::string_view name, int backlog) {
    sockaddr_un addr;
    socklen_t len = 0;
    if (!abstract_address(name, addr, len)) return Err{IoErr::os(EINVAL)};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Err{IoErr::last()};
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return Err{IoErr::last()};
    if (::listen(fd.get(), backlog) != 0) return Err{IoErr::last()};
    return fd;
}

IoResult<UniqueFd> accept_local(int listener) {
    for (;;) {
        // An accept interrupted by a signal is retried.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return Err{IoErr::last()};
    }
}

IoResult<size_t> read_some(int fd, char* buf, size_t n) {
    // A count of zero means the peer closed its end.
    ssize_t got = ::read(fd, buf, n);
    if (got < 0) return Err{IoErr::last()};
    return static_cast<size_t>(got);
}

IoResult<size_t> send_some(int fd, std::string_view bytes, SendWait wait) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of SIGPIPE; with SendWait::No a full
    // buffer fails as EAGAIN instead of waiting.
    int flags = MSG_NOSIGNAL | (wait == SendWait::No ? MSG_DONTWAIT : 0);
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), flags);
    if (sent < 0) return Err{IoErr::last()};
    return static_cast<size_t>(sent);
}

IoResult<bool> wait_ready(int fd, Readiness what, int timeout_ms) {
    pollfd p{fd, static_cast<short>(what == Readiness::Read ? POLLIN : POLLOUT), 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0) return Err{IoErr::last()};
    // False means the timeout passed with the descriptor not ready.
    return ready > 0;
}

IoResult<UniqueFd> duplicate_stream(int fd) {
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return Err{IoErr::last()};
    return UniqueFd(dup);
}

void shutdown_stream(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

}  // namespace quarn::platform

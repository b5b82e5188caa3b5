#include "vek-net/src/stream.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quarn {

IoResult<Unit> FdStream::read_exact(char* buf, size_t n) {
    while (n > 0) {
        ssize_t got = ::read(fd_.get(), buf, n);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Err{IoErr::last()};
        }
        if (got == 0) return Err{IoErr::unexpected_eof()};
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return Unit{};
}

IoResult<Unit> FdStream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return Err{IoErr::last()};
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return Unit{};
}

IoResult<FdStream> FdStream::try_clone() const {
    int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Err{IoErr::last()};
    return FdStream(UniqueFd(fd));
}

void FdStream::shutdown() {
    ::shutdown(fd_.get(), SHUT_RDWR);
}

IoResult<Unit> MemorySource::read_exact(char* buf, size_t n) {
    size_t end = std::min(bytes_.size(), limit_.value_or(bytes_.size()));
    size_t avail = end > pos_ ? end - pos_ : 0;
    size_t take = std::min(avail, n);
    std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    if (take < n) return Err{IoErr::unexpected_eof()};
    return Unit{};
}

size_t MemorySource::remaining() const {
    size_t end = std::min(bytes_.size(), limit_.value_or(bytes_.size()));
    return end > pos_ ? end - pos_ : 0;
}

IoResult<Unit> MemorySink::write_all(std::string_view bytes) {
    if (fail_at_) {
        size_t room = *fail_at_ > bytes_.size() ? *fail_at_ - bytes_.size() : 0;
        if (bytes.size() > room) {
            bytes_.append(bytes.substr(0, room));
            return Err{err_};
        }
    }
    bytes_.append(bytes);
    return Unit{};
}

IoResult<Unit> MemorySink::flush() {
    ++flushes_;
    return Unit{};
}

}  // namespace quarn

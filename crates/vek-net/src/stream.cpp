/*
 * Socket-backed and in-memory byte streams. FdStream loops over the platform's partial reads and
 * sends until the whole request is done, retrying on Interrupted. The memory streams replay or
 * record bytes, and can end early or start failing at a chosen byte offset.
 */
#include "vek-net/src/stream.hpp"

#include <algorithm>
#include <cstring>

#include "platform/local_socket.hpp"

namespace quarn {

IoResult<Unit> FdStream::read_exact(char* buf, size_t n) {
    while (n > 0) {
        auto got = platform::read_some(fd_.get(), buf, n);
        if (!got) {
            if (got.error().io_kind() == IoKind::Interrupted) continue;
            return Err{got.error()};
        }
        // A zero-byte read before n is reached means end of stream; the bytes copied so far stay
        // consumed.
        if (*got == 0) return Err{IoErr::unexpected_eof()};
        buf += *got;
        n -= *got;
    }
    return Unit{};
}

IoResult<Unit> FdStream::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        auto sent = platform::send_some(fd_.get(), bytes, platform::SendWait::Yes);
        if (!sent) {
            if (sent.error().io_kind() == IoKind::Interrupted) continue;
            return Err{sent.error()};
        }
        // A partial send advances the view, and the rest goes out on the next pass.
        bytes.remove_prefix(*sent);
    }
    return Unit{};
}

IoResult<FdStream> FdStream::try_clone() const {
    auto fd = platform::duplicate_stream(fd_.get());
    if (!fd) return Err{fd.error()};
    return FdStream(std::move(*fd));
}

void FdStream::shutdown() {
    platform::shutdown_stream(fd_.get());
}

IoResult<Unit> MemorySource::read_exact(char* buf, size_t n) {
    size_t end = std::min(bytes_.size(), limit_.value_or(bytes_.size()));
    size_t avail = end > pos_ ? end - pos_ : 0;
    size_t take = std::min(avail, n);
    // With 10 bytes, eof_after(4) and position 2, a 5-byte read copies 2 bytes, moves to 4 and
    // reports UnexpectedEof.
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
        // After fail_after(3) with 5 bytes held, fail_at_ is 8: a 4-byte write keeps 3 bytes and
        // fails, and every later non-empty write keeps nothing and fails.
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

// Byte streams the IPC layer reads and writes: the interfaces, a socket-backed stream, and in-memory
// streams for tests and fuzzing. None of them waits with a time-out or reconnects; bounding waits is
// the caller's business (the brain's bounded carrier polls `FdStream::fd()` up to its deadline: a
// socket time-out would bound each partial read or send, not the whole frame).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "base/unique_fd.hpp"

namespace quarn {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Fills `buf` with exactly `n` bytes. An end of stream first gives UnexpectedEof ("failed to
    // fill whole buffer"); the bytes read before it are consumed and lost.
    virtual IoResult<Unit> read_exact(char* buf, size_t n) = 0;
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Writes all of `bytes` or fails; after a failure part of them may have gone out.
    virtual IoResult<Unit> write_all(std::string_view bytes) = 0;
    virtual IoResult<Unit> flush() = 0;
};

// A connected stream socket. Reads retry on EINTR; writes use send(MSG_NOSIGNAL), so a peer that has
// gone gives EPIPE (kind BrokenPipe) instead of killing the process; flushing does nothing (sockets
// keep no buffer of ours). Owns its descriptor.
class FdStream : public ByteSource, public ByteSink {
  public:
    explicit FdStream(UniqueFd fd) : fd_(std::move(fd)) {}

    IoResult<Unit> read_exact(char* buf, size_t n) override;
    IoResult<Unit> write_all(std::string_view bytes) override;
    IoResult<Unit> flush() override { return Unit{}; }

    int fd() const { return fd_.get(); }
    // A second stream on the same socket (dup), e.g. a writing half beside a reading half.
    IoResult<FdStream> try_clone() const;
    // Shuts both directions down: a reader blocked on this socket (in any thread) wakes up with EOF.
    void shutdown();

  private:
    UniqueFd fd_;
};

// Reads from a byte string. `eof_after(k)` makes the stream end after its first k bytes.
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}

    IoResult<Unit> read_exact(char* buf, size_t n) override;

    void eof_after(size_t k) { limit_ = k; }
    // Bytes consumed so far.
    size_t position() const { return pos_; }
    size_t remaining() const;

  private:
    std::string bytes_;
    size_t pos_ = 0;
    std::optional<size_t> limit_;
};

// Records what is written. `fail_after(k, err)` takes k more bytes, then fails every write with `err`.
class MemorySink : public ByteSink {
  public:
    IoResult<Unit> write_all(std::string_view bytes) override;
    IoResult<Unit> flush() override;

    void fail_after(size_t k, IoErr err) {
        fail_at_ = bytes_.size() + k;
        err_ = std::move(err);
    }
    const std::string& bytes() const { return bytes_; }
    size_t flushes() const { return flushes_; }

  private:
    std::string bytes_;
    std::optional<size_t> fail_at_;
    IoErr err_;
    size_t flushes_ = 0;
};

}  // namespace quarn

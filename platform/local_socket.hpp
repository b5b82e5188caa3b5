// Machine-local sockets reached by a name, as a node's broker listens on them: named pipes
// "\\.\pipe\{name}" on Windows; on Linux, where they stand in for those, sockets in the abstract
// Unix-socket namespace (no file is created or left behind, the name disappears when its listener
// closes, and any local process may use it: there are no permissions).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/io.hpp"
#include "base/unique_fd.hpp"

namespace quarn::platform {

// Connects to the listener under `name` and returns a blocking stream (not inherited by children).
// One attempt, no retry: nothing listening gives ECONNREFUSED (on Windows: no such pipe, NotFound);
// a listener whose backlog (every pipe instance) is full fails at once with kind WouldBlock instead
// of waiting. A name the platform cannot take (longer than 107 bytes on Linux, or holding a NUL on
// Windows) is kind InvalidInput.
IoResult<UniqueFd> connect_local(std::string_view name);

// Listens under `name` (not inherited by children). A name another listener holds gives
// EADDRINUSE (WSAEADDRINUSE on Windows).
IoResult<UniqueFd> listen_local(std::string_view name, int backlog = 16);

// Waits for the next connection on a listener and returns it as a blocking stream socket.
IoResult<UniqueFd> accept_local(int listener);

// The byte-stream calls on a connected socket (or any other open stream). Each is one attempt:
// an interrupted call fails with kind Interrupted and a call that would block with WouldBlock, so
// the caller's loop decides what comes next.

// One read of at most `n` bytes into `buf`; 0 at the end of the stream.
IoResult<size_t> read_some(int fd, char* buf, size_t n);
// One send of a leading part of `bytes`, never raising a signal when the peer has gone (that is
// an error, BrokenPipe). With SendWait::No it never blocks.
enum class SendWait { Yes, No };
IoResult<size_t> send_some(int fd, std::string_view bytes, SendWait wait);
// Waits until `fd` can be read from (or written to) or `timeout_ms` has passed (-1: no bound):
// true when it is ready, false at the time-out.
enum class Readiness { Read, Write };
IoResult<bool> wait_ready(int fd, Readiness what, int timeout_ms);
// A second descriptor for the same stream (close-on-exec).
IoResult<UniqueFd> duplicate_stream(int fd);
// Ends both directions of the connection for every descriptor of it; errors are ignored.
void shutdown_stream(int fd);

}  // namespace quarn::platform

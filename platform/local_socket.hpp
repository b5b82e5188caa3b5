// Machine-local sockets reached by a name: the stand-in for the named pipes a node's broker listens
// on. A name lives in the abstract Unix-socket namespace: no file is created or left behind, the name
// disappears when its listener closes, and any local process may use it (there are no permissions).
#pragma once

#include <string_view>

#include "base/io.hpp"
#include "base/unique_fd.hpp"

namespace quarn::platform {

// Connects to the listener under `name` and returns a blocking stream socket (close-on-exec). One
// attempt, no retry: nothing listening gives ECONNREFUSED; a listener whose backlog is full fails at
// once with EAGAIN (kind WouldBlock) instead of waiting. A name longer than the platform takes (107
// bytes) is EINVAL (kind InvalidInput).
IoResult<UniqueFd> connect_local(std::string_view name);

// Listens under `name` (close-on-exec). A name another listener holds gives EADDRINUSE.
IoResult<UniqueFd> listen_local(std::string_view name, int backlog = 16);

// Waits for the next connection on a listener and returns it as a blocking stream socket.
IoResult<UniqueFd> accept_local(int listener);

}  // namespace quarn::platform

// The test broker's connection helpers over named pipes.
#include "testsupport/fake_broker.hpp"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/local_socket.hpp"

namespace quarn::testing {

// No socketpair: a listener of a name of this process's own, and one connection to it.
StreamPair stream_pair() {
    static std::atomic<int> n{0};
    const std::string name =
        "quarn-stream-pair-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
    auto listener = platform::listen_local(name);
    if (!listener) throw std::runtime_error("stream pair: " + listener.error().display());
    auto client = platform::connect_local(name);
    if (!client) throw std::runtime_error("stream pair: " + client.error().display());
    auto server = platform::accept_local(listener->get());
    if (!server) throw std::runtime_error("stream pair: " + server.error().display());
    return {std::move(*client), std::move(*server)};
}

size_t bytes_waiting(int fd) {
    DWORD avail = 0;
    if (!PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), nullptr, 0, nullptr, &avail, nullptr))
        return 0;
    return avail;
}

}  // namespace quarn::testing

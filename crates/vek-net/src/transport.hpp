// The brain's way to the node daemon's broker: the broker's socket name, derived from the home
// folder's path, the local-socket connection, and the hello that opens every connection. The
// listening side (for a broker stand-in in tests) sits beside the connecting side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/io.hpp"
#include "vek-daemon/src/msg.hpp"
#include "vek-net/src/stream.hpp"

namespace quarn {

// The bytes that name a home folder for hashing: a recognised Windows prefix (its kind number as u64
// little-endian, then its drive letter upper-cased or its texts each with a u64 length), then every
// non-empty component without separators ('\' and '/'; only '\' in verbatim paths, where "." is
// not skipped), then a u64 chunk word that folds in each component's length. A plain Linux path
// gives the same bytes as the platform's own path hashing.
std::string home_path_hash_bytes(std::string_view path);

// SipHash-1-3 (zero key) of home_path_hash_bytes(home_dir(env)) as 16 lowercase hex digits. The home
// folder is resolved afresh on every call (it may stop the run as home_dir does).
std::string home_hash_hex(const Env& env);
// "vek-daemon-broker-{home_hash_hex}.sock": always 39 bytes.
std::string broker_socket_name(const Env& env);
// The same for a home folder already resolved.
std::string broker_socket_name_at(std::string_view home);

// A connected local-socket stream; closes when dropped.
using LocalStream = FdStream;

// Connects to the listener under `name` (an abstract Unix socket): one attempt, the OS error
// unchanged (nothing listening: ConnectionRefused, "Connection refused (os error 111)"; a full
// backlog: WouldBlock). Sets no time-outs.
IoResult<LocalStream> connect_local(std::string_view name);

// A listener under `name`; the name is free again once it is dropped.
class LocalListener {
  public:
    static IoResult<LocalListener> bind(std::string_view name);
    // Waits for the next client.
    IoResult<LocalStream> accept();
    int fd() const { return fd_.get(); }

  private:
    explicit LocalListener(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};
inline IoResult<LocalListener> listen_local(std::string_view name) {
    return LocalListener::bind(name);
}

// Writes exactly one frame, the hello of `role` (89 bytes for a brain), and reads nothing.
IoResult<Unit> send_hello(ByteSink& stream, Role role);

}  // namespace quarn

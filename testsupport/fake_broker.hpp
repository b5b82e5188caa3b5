// A stand-in for the node daemon's broker and the update responders of its peers, for tests of the
// brain client and debug-converge. It listens under a local-socket name, serves each connection on
// its own thread, reads requests with the product's frame and JSON readers, and writes every reply
// from hand-built literal text (never through the product's JSON writer, so a writer fault cannot
// cancel a reader fault out). Peers and connection-level faults are scripted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace quarn::testing {

struct StatusReply {
    std::optional<std::string> channel;
    std::optional<uint64_t> staged;
    std::optional<uint64_t> applied;
    std::optional<std::string> outcome;
};

// What a peer's responder does for one status query.
struct PeerStep {
    enum class Kind {
        Status,      // answers with `status`
        Eof,         // ends the stream without a status
        Silent,      // never answers
        Error,       // the broker answers the send with an "error"
        WrongUpdId,  // answers with a status for another query, then nothing
    };
    Kind kind = Kind::Status;
    StatusReply status;
    bool split = false;        // the status line in two data events, cut mid-line
    bool junk_around = false;  // a foreign record and a blank line before, another record after
    bool eof_after = false;    // the stream's end after the status
};

// A status step applied at version `v` on the debug channel.
PeerStep applied_step(uint64_t v);
PeerStep status_step(StatusReply r);

struct FakePeer {
    std::string id;                         // lowercase hex, matched against a dial's {"id":...}
    std::vector<std::string> stored_addrs;  // compact JSON texts that also reach this peer
    enum class Dial {
        Ok,
        Error,            // "error" reply
        Silent,           // no reply
        SubmittedThenOk,  // "net-dial-submitted" first
        Late,             // "net-dialed" only after `late_ms`
    };
    Dial dial = Dial::Ok;
    std::vector<PeerStep> steps;  // step i answers query i; the last one repeats
};

// A node id that is a valid key: the public key of seed {n, n, ...}.
std::string node(uint8_t n);
// A peer that answers its queries with `steps`.
FakePeer peer(const std::string& id, std::vector<PeerStep> steps, FakePeer::Dial dial = FakePeer::Dial::Ok);

// Connection-level misbehaviour. The `*_at` faults fire once, in place of the reply to the n-th
// request (1-based, hellos not counted, over all connections).
struct BrokerFaults {
    bool close_after_hello = false;  // every connection closed right after its hello
    bool never_read = false;         // nothing is read after the hello
    bool flood = false;              // after the hello, frames that answer nothing, without pause
    int noise = 0;  // rounds of unrelated events (output, presence, hello, unknown kinds) before each reply
    std::optional<int> oversized_header_at;  // a header announcing 16 MiB + 1, then nothing
    std::optional<int> truncated_frame_at;   // half a frame, then the connection closed
    std::optional<int> data_gap_at;          // (a send) the status data numbered one too high
    std::optional<int> bad_size_event_at;    // a `size` event with rows 65536 before the reply
    int reply_delay_ms = 0;                  // before every reply
    // Requests (not the hello) are read `slow_read_bytes` at a time, each piece after a pause of
    // `slow_read_ms`; 0 reads them at once.
    size_t slow_read_bytes = 0;
    int slow_read_ms = 0;
    int late_ms = 600;  // Dial::Late
};

struct Scenario {
    std::vector<FakePeer> peers;
    BrokerFaults faults;
    uint64_t first_conn_id = 100;
    uint64_t first_stream_id = 17;
};

inline Scenario scenario(std::vector<FakePeer> peers, BrokerFaults faults = {}) {
    Scenario s;
    s.peers = std::move(peers);
    s.faults = faults;
    return s;
}

class FakeBroker {
  public:
    // Listens under `socket_name` at once (throws when it cannot).
    FakeBroker(std::string socket_name, Scenario scenario);
    // Closes the listener and every connection, and joins its own threads.
    ~FakeBroker();
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    struct Rx {
        int conn;  // 1-based connection number
        std::string raw_body;
        std::string kind;
    };
    std::vector<Rx> received() const;
    int connections() const;
    int dials(std::string_view id) const;
    int queries(std::string_view id) const;
    // Changes a peer's script mid-run (the queries already made keep counting).
    void set_steps(std::string_view id, std::vector<PeerStep> steps);
    // Wrong hellos, unexpected request texts, a lifetime on an open; empty when none.
    std::vector<std::string> violations() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Both ends of one local-socket connection made without a broker: the client's and the listening
// side's (on Windows only the listening side can shut the connection down for both).
struct StreamPair {
    UniqueFd client, server;
};
StreamPair stream_pair();
// The bytes that have arrived on `fd` and can be read without waiting, at most `max`.
std::string take_available(int fd, size_t max = SIZE_MAX);
// How many bytes wait on `fd`, left unread.
size_t bytes_waiting(int fd);

// The exact 89 bytes of a brain's hello frame.
std::string brain_hello_frame();
// A frame around a literal body.
std::string literal_frame(std::string_view body);

}  // namespace quarn::testing

#include "testsupport/fake_broker.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/base64.hpp"
#include "platform/local_socket.hpp"
#include "vek-daemon/src/msg.hpp"
#include "vek-net/src/stream.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn::testing {

namespace {

// Big-endian length prefix, with the high byte first: for n = 300 it gives the bytes 0, 0, 1, 44.
std::string header(size_t n) {
    return {char((n >> 24) & 0xFF), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)};
}

// A JSON string literal, written here rather than by the product's writer.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The payload is spliced in as it stands, so it must already be valid JSON, such as an object or
// null.
std::string event_body(std::string_view kind, std::string_view payload) {
    return "{\"protocol_version\":1,\"kind\":\"" + std::string(kind) +
           "\",\"payload\":" + std::string(payload) + "}";
}

// One newline-terminated status line. Each optional field of the reply is written only when it is
// set, so an empty reply gives just kind and upd_id.
std::string status_line(std::string_view upd_id, const StatusReply& r) {
    std::string line = "{\"kind\":\"status\",\"upd_id\":" + quoted(upd_id);
    if (r.channel) line += ",\"channel\":" + quoted(*r.channel);
    if (r.staged) line += ",\"staged_version\":" + std::to_string(*r.staged);
    if (r.applied) line += ",\"applied_version\":" + std::to_string(*r.applied);
    if (r.outcome) line += ",\"last_outcome\":" + quoted(*r.outcome);
    return line + "}\n";
}

// Gives null for a value that is not an object or lacks the member, so callers can chain lookups
// on a payload of any shape.
const json::Value* member(const json::Value& v, std::string_view name) {
    return v.is_object() ? v.find(name) : nullptr;
}

// A member that is missing or not an unsigned integer reads as 0, so a request without stream_id
// addresses stream 0.
uint64_t u64_member(const json::Value& v, std::string_view name) {
    const json::Value* m = member(v, name);
    return m ? m->as_u64().value_or(0) : 0;
}

}  // namespace

// These exact bytes are what serve compares against a client's hello, header included.
std::string literal_frame(std::string_view body) {
    return header(body.size()) + std::string(body);
}

// The only hello the broker accepts. Serve compares the received header and body against this
// frame byte for byte.
std::string brain_hello_frame() {
    return literal_frame(
        R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"brain"}})");
}

PeerStep status_step(StatusReply r) {
    PeerStep s;
    s.status = std::move(r);
    return s;
}

PeerStep applied_step(uint64_t v) {
    return status_step(StatusReply{"debug", v, v, std::nullopt});
}

// State shared by the acceptor, the serve threads and the FakeBroker accessors. The mutex guards
// the logs, counters, peers and stream tables, and stopping. acceptor_done is atomic because the
// destructor polls it without the lock.
struct FakeBroker::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    Scenario scenario;
    std::string socket_name;
    UniqueFd listener;
    std::thread acceptor;
    std::atomic<bool> acceptor_done{false};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<FdStream>> streams;  // closed only after every thread has ended

    std::vector<Rx> log;
    int connection_count = 0;
    int request_count = 0;
    std::map<std::string, int, std::less<>> dial_count, query_count;
    std::vector<std::string> violations;
    // These are offsets added to the scenario's first_conn_id and first_stream_id, so ids are
    // handed out in order starting from those.
    uint64_t next_conn_id = 0, next_stream_id = 0;
    // The peer that each dialed conn_id belongs to. net-stream-open looks a conn_id up here to tie
    // the new stream to its peer.
    std::map<uint64_t, std::string> conn_peer;
    struct Stream {
        std::string peer;
        // The seq of the next net-stream-data event on this stream. A subscribe resets it to the
        // subscriber's from_seq.
        uint64_t next_seq = 0;
        bool subscribed = false;
        std::vector<std::string> waiting;  // data sent before the subscription
    };
    std::map<uint64_t, Stream> net_streams;
    // Armed when the request numbered data_gap_at arrives. The next send that has data to deliver
    // skips one seq and disarms it.
    bool gap_armed = false;

    // Sleeps, but wakes when the broker stops. False once it is stopping.
    bool pause(int ms) {
        std::unique_lock lock(mutex);
        // The destructor's notify_all together with the predicate cuts the wait short, so a stop
        // ends any pause at once.
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }
    // Holds a never_read connection open without reading until the destructor sets stopping.
    void wait_for_stop() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping; });
    }
    // Returns the first peer with this id, or null. Every caller holds the mutex, because
    // set_steps may replace a peer's steps from the test thread.
    FakePeer* peer(std::string_view id) {
        for (FakePeer& p : scenario.peers)
            if (p.id == id) return &p;
        return nullptr;
    }

    void serve(int conn_no, FdStream& s);
};

namespace {

// Reads one frame's raw body; none at the end or on an error.
std::optional<std::string> read_raw(ByteSource& s, std::string* head = nullptr) {
    // A body over 1 << 24 bytes is refused before anything is allocated, and the refusal ends the
    // connection like an end of stream.
    unsigned char h[4];
    if (!s.read_exact(reinterpret_cast<char*>(h), 4)) return std::nullopt;
    uint32_t n = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    if (n > (1u << 24)) return std::nullopt;
    std::string body(n, '\0');
    if (!s.read_exact(body.data(), n)) return std::nullopt;
    // The four raw header bytes go to head so that serve can check the hello's length prefix too.
    if (head) *head = std::string(reinterpret_cast<char*>(h), 4);
    return body;
}

// A broker that takes its bytes a piece at a time, pausing before each piece.
class SlowSource : public ByteSource {
  public:
    // Used only when slow_read_bytes is positive. A zero piece would never make progress.
    SlowSource(ByteSource& in, size_t piece, std::function<bool()> pause)
        : in_(in), piece_(piece), pause_(std::move(pause)) {}

    IoResult<Unit> read_exact(char* buf, size_t n) override {
        while (n > 0) {
            // A stop during the pause reads as an unexpected end of stream, which ends serve's
            // request loop.
            if (!pause_()) return Err{IoErr::unexpected_eof()};
            // With n = 10 and a piece of 4, the reads take 4, 4 and then 2 bytes, with a pause
            // before each.
            const size_t k = std::min(n, piece_);
            if (auto r = in_.read_exact(buf, k); !r) return r;
            buf += k;
            n -= k;
        }
        return Unit{};
    }

  private:
    ByteSource& in_;
    size_t piece_;
    std::function<bool()> pause_;
};

}  // namespace

void FakeBroker::State::serve(int conn_no, FdStream& s) {
    // Write failures are dropped here. The request loop ends only when a read fails.
    auto send = [&](std::string_view kind, std::string_view payload) {
        (void)s.write_all(literal_frame(event_body(kind, payload)));
    };
    // A separate counter per kind of noise event, so each kind carries its own rising seq across
    // all requests on this connection.
    uint64_t output_seq = 0, presence_seq = 0, other_seq = 0;
    auto noise = [&] {
        // Before each reply, sends faults.noise rounds of unrelated events: output, a presence
        // event, a second hello, an unknown kind, and data for stream 999999.
        for (int i = 0; i < scenario.faults.noise; ++i) {
            send("output", "{\"session_id\":1,\"seq\":" + std::to_string(output_seq++) +
                               ",\"data_b64\":\"aGk=\",\"sync\":false}");
            send("net-presence-event", "{\"seq\":" + std::to_string(presence_seq++) +
                                           ",\"kind\":\"up\",\"conn_id\":1,\"remote_id_hex\":\"00\"}");
            send("hello", "{\"protocol_version\":1,\"role\":\"broker\"}");
            send("mystery-kind", "{\"anything\":[1,2,3]}");
            send("net-stream-data",
                 "{\"stream_id\":999999,\"seq\":" + std::to_string(other_seq++) + ",\"data_b64\":\"eA==\"}");
        }
    };

    std::string head;
    auto hello = read_raw(s, &head);
    if (!hello) return;
    {
        std::lock_guard lock(mutex);
        log.push_back({conn_no, *hello, "hello"});
        // The header takes part in the comparison, so a wrong length prefix also counts as a bad
        // hello. The connection goes on either way.
        if (head + *hello != brain_hello_frame())
            violations.push_back("conn " + std::to_string(conn_no) + ": bad hello " + *hello);
    }
    // The connection faults are checked in this order: close_after_hello, never_read, flood. The
    // first one that is set decides the rest of the connection.
    if (scenario.faults.close_after_hello) {
        s.shutdown();
        return;
    }
    if (scenario.faults.never_read) {
        wait_for_stop();
        return;
    }
    // Writes bursts of 256 unknown-kind frames without ever reading, until the broker stops or a
    // write fails, to swamp the client's read side.
    if (scenario.faults.flood) {
        const std::string frame = literal_frame(event_body("mystery-kind", "{}"));
        std::string burst;
        for (int i = 0; i < 256; ++i) burst += frame;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            if (!s.write_all(burst)) return;
        }
    }

    // The pause captures this State, so a slow read wakes early and fails when the broker stops.
    SlowSource slow(s, scenario.faults.slow_read_bytes, [&] { return pause(scenario.faults.slow_read_ms); });
    ByteSource& requests = scenario.faults.slow_read_bytes > 0 ? static_cast<ByteSource&>(slow) : s;
    for (;;) {
        auto body = read_raw(requests);
        if (!body) return;
        auto env = decode_envelope(*body);
        // n is this request's number counted from 1 across all connections. The *_at faults
        // compare against it.
        int n = 0;
        {
            std::lock_guard lock(mutex);
            n = ++request_count;
            log.push_back({conn_no, *body, env ? env->kind : std::string("<undecodable>")});
            if (!env) violations.push_back("undecodable request " + *body);
        }
        if (!env) continue;
        const BrokerFaults& f = scenario.faults;
        if (f.reply_delay_ms > 0 && !pause(f.reply_delay_ms)) return;
        // Sends a header announcing a body longer than read_raw accepts, then reads and discards
        // requests until the connection ends, so the client meets the bad header rather than a
        // close.
        if (f.oversized_header_at == n) {
            (void)s.write_all(std::string("\x01\x00\x00\x01", 4));
            while (read_raw(s)) {
            }
            return;
        }
        // Sends half of a net-dialed frame and shuts the stream down, so the client's read ends
        // inside a frame.
        if (f.truncated_frame_at == n) {
            std::string frame =
                literal_frame(event_body("net-dialed", "{\"conn_id\":1,\"remote_id_hex\":\"00\"}"));
            (void)s.write_all(frame.substr(0, frame.size() / 2));
            s.shutdown();
            return;
        }
        if (f.bad_size_event_at == n) send("size", "{\"session_id\":1,\"rows\":65536,\"cols\":80}");
        // Only the request numbered exactly data_gap_at arms the gap. Later requests leave
        // gap_armed as it is.
        if (f.data_gap_at && n >= *f.data_gap_at) {
            std::lock_guard lock(mutex);
            if (n == *f.data_gap_at) gap_armed = true;
        }
        noise();

        const json::Value& p = env->payload;
        // A peer is found by addr.id, or else by any of its stored addrs appearing verbatim after
        // "addr": in the raw body. The first match wins.
        if (env->kind == "net-dial") {
            const json::Value* addr = member(p, "addr");
            FakePeer* target = nullptr;
            std::unique_lock lock(mutex);
            if (const json::Value* id = addr ? member(*addr, "id") : nullptr; id && id->as_string())
                target = peer(*id->as_string());
            for (FakePeer& candidate : scenario.peers)
                for (const std::string& stored : candidate.stored_addrs)
                    if (!target && body->find("\"addr\":" + stored) != std::string::npos) target = &candidate;
            if (!target) {
                lock.unlock();
                send("error", "{\"message\":\"no route to peer\"}");
                continue;
            }
            // Counts every dial that reached a peer, whatever that peer's dial mode.
            ++dial_count[target->id];
            const FakePeer::Dial mode = target->dial;
            const std::string id = target->id;
            // The conn_id is recorded even for Error and Silent dials, so a later stream open on
            // it still succeeds.
            uint64_t conn = scenario.first_conn_id + next_conn_id++;
            conn_peer[conn] = id;
            // The lock is released before any send, since the Late mode pauses and a pause takes
            // the mutex.
            lock.unlock();
            const std::string dialed =
                "{\"conn_id\":" + std::to_string(conn) + ",\"remote_id_hex\":" + quoted(id) + "}";
            switch (mode) {
                case FakePeer::Dial::Ok:
                    send("net-dialed", dialed);
                    break;
                case FakePeer::Dial::Error:
                    send("error", "{\"message\":\"dial refused\"}");
                    break;
                // Sends nothing, leaving the client to give up on its own.
                case FakePeer::Dial::Silent:
                    break;
                case FakePeer::Dial::SubmittedThenOk:
                    send("net-dial-submitted", "null");
                    send("net-dialed", dialed);
                    break;
                case FakePeer::Dial::Late:
                    // A stop during the delay ends the connection without the reply.
                    if (!pause(f.late_ms)) return;
                    send("net-dialed", dialed);
                    break;
            }
        } else if (env->kind == "net-stream-open") {
            const uint64_t conn = u64_member(p, "conn_id");
            std::unique_lock lock(mutex);
            // A lifetime member counts as a violation, but the open still goes ahead.
            if (member(p, "lifetime")) violations.push_back("open with a lifetime: " + *body);
            auto it = conn_peer.find(conn);
            if (it == conn_peer.end()) {
                lock.unlock();
                send("error", "{\"message\":\"unknown connection\"}");
                continue;
            }
            uint64_t stream = scenario.first_stream_id + next_stream_id++;
            net_streams[stream] = Stream{it->second, 0, false, {}};
            lock.unlock();
            send("net-stream-opened",
                 "{\"stream_id\":" + std::to_string(stream) + ",\"conn_id\":" + std::to_string(conn) + "}");
        } else if (env->kind == "net-stream-subscribe") {
            // Data queued before the subscription is numbered from from_seq and sent in order:
            // from_seq 5 with two queued items gives seqs 5 and 6.
            const uint64_t stream = u64_member(p, "stream_id");
            std::vector<std::string> waiting;
            {
                std::lock_guard lock(mutex);
                auto it = net_streams.find(stream);
                if (it == net_streams.end()) {
                    violations.push_back("subscribe to an unknown stream: " + *body);
                    // continue leaves the block, which releases the lock, and sends the client no
                    // reply.
                    continue;
                }
                it->second.subscribed = true;
                it->second.next_seq = u64_member(p, "from_seq");
                waiting.swap(it->second.waiting);
                for (std::string& data : waiting) {
                    data = "{\"stream_id\":" + std::to_string(stream) +
                           ",\"seq\":" + std::to_string(it->second.next_seq++) +
                           ",\"data_b64\":" + quoted(base64_encode(data)) + "}";
                }
            }
            for (const std::string& payload : waiting) send("net-stream-data", payload);
        } else if (env->kind == "net-stream-send") {
            const uint64_t stream = u64_member(p, "stream_id");
            const json::Value* b64 = member(p, "data_b64");
            auto bytes = b64 && b64->as_string() ? base64_decode(*b64->as_string()) : base64_decode("!");
            const json::Value* finish = member(p, "finish");
            const std::string upd_id = "upds-" + std::to_string(stream);
            std::unique_lock lock(mutex);
            // Only a status_query for "upds-<stream_id>" with finish set to true is expected.
            // Anything else is recorded as a violation but is still answered.
            if (!bytes || *bytes != "{\"kind\":\"status_query\",\"upd_id\":\"" + upd_id + "\"}\n" ||
                !finish || finish->as_bool() != std::optional<bool>(true))
                violations.push_back("unexpected send: " + *body);
            auto it = net_streams.find(stream);
            if (it == net_streams.end()) {
                lock.unlock();
                send("error", "{\"message\":\"unknown stream\"}");
                continue;
            }
            if (!it->second.subscribed) violations.push_back("send before subscribe: " + *body);
            FakePeer* target = peer(it->second.peer);
            // index counts this peer's queries from 0, and steps past the end of the list repeat
            // the last one. With three steps, the fifth query uses the third. A peer without
            // steps, or an unknown peer, stays Silent.
            const int index = query_count[it->second.peer]++;
            PeerStep step = target && !target->steps.empty()
                                ? target->steps[std::min<size_t>(index, target->steps.size() - 1)]
                                : PeerStep{PeerStep::Kind::Silent, {}, false, false, false};
            std::vector<std::string> pieces;
            switch (step.kind) {
                case PeerStep::Kind::Status:
                // WrongUpdId answers for "upds-999999" instead of the stream's own upd_id, so the
                // client must skip the line.
                case PeerStep::Kind::WrongUpdId: {
                    std::string text = status_line(
                        step.kind == PeerStep::Kind::Status ? upd_id : "upds-999999", step.status);
                    // Surrounds the real line with an up_to_date line for another upd_id, a blank
                    // line and an err line, all of which the client must pass over.
                    if (step.junk_around)
                        text = "{\"kind\":\"up_to_date\",\"upd_id\":\"other\"}\n\n" + text +
                               "{\"kind\":\"err\",\"upd_id\":\"x\",\"message\":\"m\"}\n";
                    // Splits the line across two data events: a 41-byte line goes as 20 bytes and
                    // then 21.
                    if (step.split) {
                        pieces = {text.substr(0, text.size() / 2), text.substr(text.size() / 2)};
                    } else {
                        pieces = {text};
                    }
                    break;
                }
                // Neither sends data. Only Eof, or Status with eof_after, adds the net-stream-eof
                // below.
                case PeerStep::Kind::Eof:
                case PeerStep::Kind::Silent:
                    break;
                case PeerStep::Kind::Error:
                    lock.unlock();
                    send("error", "{\"message\":\"peer refused the stream\"}");
                    continue;
            }
            std::vector<std::pair<std::string, std::string>> out;
            Stream& st = it->second;
            // The skipped seq leaves a hole before the first piece, which the client has to
            // detect.
            if (gap_armed && !pieces.empty()) {
                gap_armed = false;
                ++st.next_seq;
            }
            for (const std::string& piece : pieces)
                out.emplace_back("net-stream-data", "{\"stream_id\":" + std::to_string(stream) +
                                                        ",\"seq\":" + std::to_string(st.next_seq++) +
                                                        ",\"data_b64\":" + quoted(base64_encode(piece)) +
                                                        "}");
            // next_seq here is the seq after the last data event just numbered.
            if (step.kind == PeerStep::Kind::Eof || (step.kind == PeerStep::Kind::Status && step.eof_after))
                out.emplace_back("net-stream-eof", "{\"stream_id\":" + std::to_string(stream) +
                                                       ",\"next_seq\":" + std::to_string(st.next_seq) + "}");
            // Events are numbered under the lock and sent after releasing it.
            lock.unlock();
            for (const auto& [kind, payload] : out) send(kind, payload);
        } else {
            // Any other kind gets an error reply, and the loop goes on.
            send("error", "{\"message\":\"unknown request\"}");
        }
    }
}

// Throws when the name cannot be listened on, for example when another listener already holds it.
FakeBroker::FakeBroker(std::string socket_name, Scenario scenario) : state_(std::make_shared<State>()) {
    state_->scenario = std::move(scenario);
    auto fd = platform::listen_local(socket_name);
    if (!fd) throw std::runtime_error("fake broker cannot listen: " + fd.error().display());
    state_->listener = std::move(*fd);
    state_->socket_name = std::move(socket_name);
    // The acceptor captures a raw State pointer. It stays valid because the destructor joins the
    // acceptor before state_ is released.
    State* st = state_.get();
    // Accepts until the broker stops; the destructor wakes a waiting accept with a connection of
    // its own, which is the one portable way to end a wait on a listener.
    st->acceptor = std::thread([st] {
        for (;;) {
            auto conn = platform::accept_local(st->listener.get());
            // The lock is taken only after accept returns, so a connection accepted while stopping
            // is dropped and ends the loop.
            std::lock_guard lock(st->mutex);
            if (st->stopping) break;
            // A failed accept is tried again at once.
            if (!conn) continue;
            int conn_no = ++st->connection_count;
            // State owns each stream, so the reference handed to serve outlives the thread that
            // uses it.
            st->streams.push_back(std::make_unique<FdStream>(std::move(*conn)));
            FdStream* s = st->streams.back().get();
            st->threads.emplace_back([st, conn_no, s] { st->serve(conn_no, *s); });
        }
        st->acceptor_done = true;
    });
}

FakeBroker::~FakeBroker() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    // Wakes any pause and wait_for_stop, so those serve threads see stopping at once.
    state_->wake.notify_all();
    // A wake-up connection can find the listener busy with a client not yet taken: knock again.
    while (!state_->acceptor_done) {
        (void)platform::connect_local(state_->socket_name);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    state_->acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        // Shutting each stream down makes the serve threads' blocked reads and writes return. The
        // threads are swapped out so they are joined without the lock, which serve still takes.
        for (auto& s : state_->streams) s->shutdown();
        threads.swap(state_->threads);
    }
    for (std::thread& t : threads) t.join();
}

// Each accessor returns a copy taken under the lock, so it is consistent even while serve threads
// run.
std::vector<FakeBroker::Rx> FakeBroker::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

int FakeBroker::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connection_count;
}

// An id that was never dialed gives 0.
int FakeBroker::dials(std::string_view id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->dial_count.find(id);
    return it == state_->dial_count.end() ? 0 : it->second;
}

int FakeBroker::queries(std::string_view id) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->query_count.find(id);
    return it == state_->query_count.end() ? 0 : it->second;
}

// Steps for an unknown id are ignored. A serve thread picks up new steps on that peer's next
// query.
void FakeBroker::set_steps(std::string_view id, std::vector<PeerStep> steps) {
    std::lock_guard lock(state_->mutex);
    if (FakePeer* p = state_->peer(id)) p->steps = std::move(steps);
}

std::vector<std::string> FakeBroker::violations() const {
    std::lock_guard lock(state_->mutex);
    return state_->violations;
}

// Reads only what is ready at once, with a time-out of 0, up to max bytes. It stops at no data, at
// an end of stream or on an error.
std::string take_available(int fd, size_t max) {
    std::string out;
    char buf[65536];
    while (out.size() < max) {
        auto ready = platform::wait_ready(fd, platform::Readiness::Read, 0);
        if (!ready || !*ready) break;
        auto got = platform::read_some(fd, buf, std::min(sizeof buf, max - out.size()));
        if (!got || *got == 0) break;
        out.append(buf, *got);
    }
    return out;
}

// A repeatable node id: the hex public key of the identity whose 32-byte seed is n repeated, so
// node(1) is the same in every run.
std::string node(uint8_t n) {
    std::array<uint8_t, 32> seed;
    seed.fill(n);
    return IdentityKey::from_seed(seed).public_key().to_hex();
}

// A peer with no stored addresses, so a dial can find it only by its id.
FakePeer peer(const std::string& id, std::vector<PeerStep> steps, FakePeer::Dial dial) {
    return FakePeer{id, {}, dial, std::move(steps)};
}

}  // namespace quarn::testing

// debug-converge against the test broker with 50 peers that have all applied. A round is the
// per-peer work (a dial, a stream open, a subscription and a status query, and the verdict); it is
// timed from the run's reading of the clock that starts the rounds to the end of the run (the
// table, a few microseconds, included). Beside it, the same broker round trips made by a bare client
// writing literal frames and reading replies, timed after its connect and hello: the floor the
// round sits on. The whole run (options, node key, connect, dial addresses, round, report) is
// timed too, beside the bare client's whole session.
//
// On a virtual machine the figures depend on where the scheduler puts the client and the broker's
// threads (a wake-up across processors costs tens of microseconds, and how much varies from run to
// run); under `taskset -c <n>` both share one processor and the figures are steady.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/io.hpp"
#include "quarn/src/debug_converge.hpp"
#include "testsupport/fake_broker.hpp"
#include "vek-net/src/frame.hpp"
#include "vek-net/src/transport.hpp"
#include "vek-proto/src/identity.hpp"

namespace {

using namespace quarn;
constexpr int kPeers = 50;

struct Fixture {
    std::string home;
    Env env;
    std::vector<std::string> ids;
    std::string nodes;
    std::unique_ptr<testing::FakeBroker> broker;

    Fixture() {
        char tmpl[] = "/tmp/quarn-converge-bench-XXXXXX";
        home = ::mkdtemp(tmpl);
        env.set("VEK_HOME", home);
        testing::Scenario sc;
        for (int i = 0; i < kPeers; ++i) {
            std::array<uint8_t, 32> seed;
            seed.fill(static_cast<uint8_t>(i + 1));
            ids.push_back(IdentityKey::from_seed(seed).public_key().to_hex());
            nodes += (nodes.empty() ? "" : ",") + ids.back();
            sc.peers.push_back(
                testing::FakePeer{ids.back(), {}, testing::FakePeer::Dial::Ok, {testing::applied_step(7)}});
        }
        broker = std::make_unique<testing::FakeBroker>(broker_socket_name(env), sc);
    }
    ~Fixture() {
        broker.reset();
        (void)remove_dir_all(home);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

using BenchClock = std::chrono::steady_clock;

// A context whose folders are "/" and whose pid is 0: the runs measured never read them.
Ctx bench_ctx(std::ostream& out, std::ostream& err, const Env& env) {
    auto root = [] { return std::string("/"); };
    return Ctx{out, err, env, root, root, platform::wall_clock, 0};
}

// One round, by manual time: the run's first reading of its clock starts the rounds.
void BM_DebugConvergeRound50Peers(benchmark::State& state) {
    Fixture& f = fixture();
    const Words words = {"--version", "7", "--nodes", f.nodes};
    std::optional<BenchClock::time_point> rounds_start;
    ConvergeIo io;
    io.sleep = [](uint64_t) {};
    io.now = [&] {
        auto t = BenchClock::now();
        if (!rounds_start) rounds_start = t;
        return t;
    };
    for (auto _ : state) {
        std::ostringstream out, err;
        Ctx ctx = bench_ctx(out, err, f.env);
        rounds_start.reset();
        ExitCode code = run_debug_converge(ctx, words, io);
        const auto end = BenchClock::now();
        if (code != ExitCode::Success || !rounds_start) state.SkipWithError("not converged in one round");
        state.SetIterationTime(std::chrono::duration<double>(end - *rounds_start).count());
    }
}
BENCHMARK(BM_DebugConvergeRound50Peers)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DebugConvergeWholeRun50Peers(benchmark::State& state) {
    Fixture& f = fixture();
    const Words words = {"--version", "7", "--nodes", f.nodes};
    ConvergeIo io;
    io.sleep = [](uint64_t) {};
    for (auto _ : state) {
        std::ostringstream out, err;
        Ctx ctx = bench_ctx(out, err, f.env);
        ExitCode code = run_debug_converge(ctx, words, io);
        if (code != ExitCode::Success) state.SkipWithError("not converged");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DebugConvergeWholeRun50Peers)->Unit(benchmark::kMillisecond);

std::string frame(std::string_view kind, const std::string& payload) {
    std::string body =
        "{\"protocol_version\":1,\"kind\":\"" + std::string(kind) + "\",\"payload\":" + payload + "}";
    uint32_t n = static_cast<uint32_t>(body.size());
    return std::string{char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF)} + body;
}

uint64_t member_u64(const Envelope& e, std::string_view name) {
    const json::Value* v = e.payload.find(name);
    return v ? v->as_u64().value_or(0) : 0;
}

// Per peer: dial, open, subscribe and query, each reply read before the next request.
void bare_round_trips(LocalStream& s, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        (void)s.write_all(frame("net-dial", "{\"addr\":{\"id\":\"" + id + "\",\"addrs\":[]}}"));
        auto dialed = read_frame(s);
        const uint64_t conn = member_u64(*dialed, "conn_id");
        (void)s.write_all(frame("net-stream-open", "{\"conn_id\":" + std::to_string(conn) + "}"));
        auto opened = read_frame(s);
        const std::string stream = std::to_string(member_u64(*opened, "stream_id"));
        (void)s.write_all(frame("net-stream-subscribe", "{\"stream_id\":" + stream + ",\"from_seq\":0}"));
        const std::string query = "{\"kind\":\"status_query\",\"upd_id\":\"upds-" + stream + "\"}\n";
        (void)s.write_all(frame("net-stream-send", "{\"stream_id\":" + stream + ",\"data_b64\":\"" +
                                                       base64_encode(query) + "\",\"finish\":true}"));
        auto data = read_frame(s);
        benchmark::DoNotOptimize(data);
    }
}

// The bare client's session: connect, hello, round trips. Timed whole, beside the command's whole
// run, or (manual time) from after the hello, beside the command's round.
void BM_BrokerBare50Peers(benchmark::State& state, bool round_trips_only) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const auto start = BenchClock::now();
        auto s = connect_local(broker_socket_name(f.env));
        if (!s || !s->write_all(testing::brain_hello_frame())) {
            state.SkipWithError("no broker");
            break;
        }
        const auto greeted = BenchClock::now();
        bare_round_trips(*s, f.ids);
        const auto end = BenchClock::now();
        state.SetIterationTime(
            std::chrono::duration<double>(end - (round_trips_only ? greeted : start)).count());
    }
}
BENCHMARK_CAPTURE(BM_BrokerBare50Peers, RoundTrips, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BrokerBare50Peers, Session, false)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same round trips made through the client the command uses (polled socket, typed events,
// numbering rules, the status probe with its NDJSON decoding), without the command around them;
// timed after the connect and the hello.
void BM_BrainRoundTrips50Peers(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto brain = Brain::cold_start_pump(broker_socket_name(f.env), 0, kBrokerWaitBound);
        if (!brain) {
            state.SkipWithError("no broker");
            break;
        }
        const auto start = BenchClock::now();
        for (const std::string& id : f.ids) {
            json::Value addr = json::Object{};
            addr.set("id", json::Value(id));
            addr.set("addrs", json::Array{});
            auto dialed = brain->net_dial(std::move(addr), std::nullopt);
            auto status = query_peer_status(*brain, dialed->conn_id);
            benchmark::DoNotOptimize(status);
        }
        state.SetIterationTime(std::chrono::duration<double>(BenchClock::now() - start).count());
    }
}
BENCHMARK(BM_BrainRoundTrips50Peers)->UseManualTime()->Unit(benchmark::kMillisecond);

// Turning one node id into its dial address (hex, the curve-point test, the JSON value).
void BM_PeerAddressFromId(benchmark::State& state) {
    Fixture& f = fixture();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(peer_addr_json_from_id(f.ids[i++ % f.ids.size()]));
}
BENCHMARK(BM_PeerAddressFromId)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

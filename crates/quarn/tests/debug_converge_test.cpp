// debug-converge in-process against the test broker: waits bounded at 200 ms, a sleep hook that
// records the pauses and moves a test clock forward instead of sleeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/text.hpp"
#include "crypto/src/sha.hpp"
#include "quarn/src/debug_converge.hpp"
#include "testsupport/fake_broker.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"
#include "vek-net/src/transport.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using testing::applied_step;
using testing::FakeBroker;
using testing::FakePeer;
using testing::PeerStep;
using testing::Scenario;
using testing::scenario;
using testing::status_step;
using testing::StatusReply;

using testing::node;
using testing::peer;

// A temporary folder that serves as the run's VEK_HOME; the FakeBroker and the run under test both
// take the socket name from the same env, so they meet on it.
struct Home {
    testing::TempDir dir;
    Env env() const { return Env::from({{"VEK_HOME", dir.path()}}); }
    std::string socket() const { return broker_socket_name(env()); }
};

// A run against a hostile broker makes a handful of bounded waits (dial, open and status per node),
// each over after about one bound; a wait without a bound never ends. A limit this many bounds away
// tells the two apart and leaves room for a loaded machine under sanitizers.
constexpr int kHangMargin = 50;

// What one run left behind: its exit code (-1 until set), both output streams, every pause the run
// asked its sleep hook for, in seconds, and the real time it took.
struct ConvergeRun {
    int code = -1;
    std::string out, err;
    // Filled by the sleep hook, so an empty list means the run ended within its first round.
    std::vector<uint64_t> sleeps;
    // Measured on the real clock, which the sleep hook never moves, so it shows how long the run
    // really took.
    std::chrono::steady_clock::duration took{};
};

// Runs debug-converge in the test's own context with the given wait bound. Fake sleeps move a
// shared clock offset forward, so a run that polls for hours of fake time still ends at once.
ConvergeRun converge(const Home& home, const Words& words, std::chrono::milliseconds bound = 200ms) {
    testing::TestCtx t(home.env());
    ConvergeRun r;
    // Shared between the now and sleep hooks, so a pause the run asks for shows up in the very
    // next reading of the clock.
    auto offset = std::make_shared<std::chrono::seconds>(0);
    ConvergeIo io;
    io.wait_bound = bound;
    io.now = [offset] { return std::chrono::steady_clock::now() + *offset; };
    // Each pause is recorded as asked, but the clock moves by at most 1,000,000 seconds per pause.
    // With a poll of UINT64_MAX, as in HugeTimeOutAndPollStillEnd, that keeps the addition from
    // overflowing the clock's signed duration.
    io.sleep = [offset, &r](uint64_t s) {
        r.sleeps.push_back(s);
        *offset += std::chrono::seconds(std::min<uint64_t>(s, 1'000'000));
    };
    auto start = std::chrono::steady_clock::now();
    r.code = code_of(run_debug_converge(t, words, io));
    r.took = std::chrono::steady_clock::now() - start;
    r.out = t.out.str();
    r.err = t.err.str();
    return r;
}

// Builds one expected report line: two spaces, the id cut to its first 16 bytes and padded to 18,
// one space, then the label. A 64-character id shows its first 16 characters and two spaces of
// padding; an empty id gives 18 spaces. The cut is by bytes, so the ids built here are ASCII.
std::string line(const std::string& id, const std::string& label) {
    return "  " + pad_right(id.size() > 16 ? id.substr(0, 16) : id, 18) + " " + label + "\n";
}

// The label column is fixed, so the version follows a run of spaces after "Applied".
std::string applied_line(const std::string& id, uint64_t v) {
    return line(id, "Applied                v" + std::to_string(v));
}
// The label shared by a failed dial, a peer's end of stream and every node a timed-out wait kept
// from being asked.
const std::string kOffline = "Offline                (unreachable this round)";

// Joins ids with commas and adds no comma before the first; an empty list gives an empty string.
std::string nodes_arg(std::vector<std::string> ids) {
    std::string s;
    for (const auto& id : ids) s += (s.empty() ? "" : ",") + id;
    return s;
}

TEST(DebugConverge, AllAppliedInTheFirstRound) {
    Home home;
    std::vector<std::string> ids = {node(1), node(2), node(3)};
    FakeBroker broker(home.socket(),
                      scenario({peer(ids[0], {applied_step(7)}), peer(ids[1], {applied_step(8)}),
                                peer(ids[2], {applied_step(7)})}));
    // The target is 7, and the node at 8 still counts as converged, so the second node's applied
    // version only has to reach the target.
    auto r = converge(home, {"--version", "7", "--nodes", nodes_arg(ids)});
    EXPECT_EQ(r.code, 0) << r.err;
    // The report lists nodes sorted by id, not in the order given to --nodes, so the expected
    // lines come from a map.
    std::map<std::string, uint64_t> sorted = {{ids[0], 7}, {ids[1], 8}, {ids[2], 7}};
    std::string want = "DEBUG_CONVERGE target=7 channel=debug expected=3\n";
    for (const auto& [id, v] : sorted) want += applied_line(id, v);
    want += "CONVERGED 3/3  (timeout 120s)\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.sleeps.empty());
    // All three nodes are served over one broker connection, and the run makes no pause between
    // rounds.
    EXPECT_EQ(broker.connections(), 1);
    EXPECT_EQ(broker.violations(), std::vector<std::string>{});
    std::vector<std::string> kinds;
    for (const auto& rx : broker.received()) kinds.push_back(rx.kind);
    std::vector<std::string> want_kinds = {"hello"};
    // One hello per connection, then four requests per node, in order: dial, open a stream,
    // subscribe to it, send the query.
    for (int i = 0; i < 3; ++i)
        for (const char* k : {"net-dial", "net-stream-open", "net-stream-subscribe", "net-stream-send"})
            want_kinds.push_back(k);
    EXPECT_EQ(kinds, want_kinds);
    auto rx = broker.received();
    // With no stored address, the dial carries only the node's id and an empty address list.
    EXPECT_EQ(rx[1].raw_body, R"({"protocol_version":1,"kind":"net-dial","payload":{"addr":{"id":")" +
                                  ids[0] + R"(","addrs":[]}}})");
    EXPECT_EQ(rx[2].raw_body, R"({"protocol_version":1,"kind":"net-stream-open","payload":{"conn_id":100}})");
    EXPECT_EQ(
        rx[3].raw_body,
        R"({"protocol_version":1,"kind":"net-stream-subscribe","payload":{"stream_id":17,"from_seq":0}})");
}

TEST(DebugConverge, ConvergesOverRoundsDialingOnce) {
    Home home;
    const std::string a = node(1);
    // Staged at the target but applied only at 6, so the node is not yet converged and the run
    // polls again.
    PeerStep staged = status_step(StatusReply{"debug", 7, 6, std::nullopt});
    FakeBroker broker(home.socket(), scenario({peer(a, {staged, staged, applied_step(7)})}));
    auto r = converge(home, {"--version", "7", "--nodes", a});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "DEBUG_CONVERGE target=7 channel=debug expected=1\n" + applied_line(a, 7) +
                         "CONVERGED 1/1  (timeout 120s)\n");
    // Three rounds with two pauses between them, each of the 3 seconds used when no --poll is
    // given.
    EXPECT_EQ(r.sleeps, (std::vector<uint64_t>{3, 3}));
    // The connection from the first dial is kept for later rounds; only the status query repeats.
    EXPECT_EQ(broker.dials(a), 1);
    EXPECT_EQ(broker.queries(a), 3);
}

TEST(DebugConverge, NotConvergedAtTheTimeOutAfterOneRound) {
    Home home;
    std::vector<std::string> ids = {node(1), node(2), node(3)};
    // No staged version and applied only at 3, which is below the target.
    PeerStep pending = status_step(StatusReply{"debug", std::nullopt, 3, std::nullopt});
    FakeBroker broker(home.socket(), scenario({peer(ids[0], {applied_step(7)}),
                                               peer(ids[1], {applied_step(7)}), peer(ids[2], {pending})}));
    // A time-out of 0 allows exactly one round: the run reports 2 of 3, exits 1 and never sleeps.
    auto r = converge(home, {"--version", "7", "--nodes", nodes_arg(ids), "--timeout", "0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("NOT_CONVERGED 2/3  (timeout 0s)\n")) << r.out;
    EXPECT_TRUE(r.sleeps.empty());
    EXPECT_EQ(broker.queries(ids[2]), 1);
}

// Covers each verdict the report can show, one node per case, all in a single round, with each
// line checked against its node's id.
TEST(DebugConverge, EveryLabel) {
    Home home;
    struct Case {
        PeerStep step;
        FakePeer::Dial dial;
        std::string label;
    };
    // Takes staged, applied, channel and outcome in that order, and puts them into StatusReply's
    // own order: channel, staged, applied, outcome.
    auto st = [](std::optional<uint64_t> staged, std::optional<uint64_t> applied,
                 std::optional<std::string> ch, std::optional<std::string> outcome = std::nullopt) {
        return status_step(StatusReply{std::move(ch), staged, applied, std::move(outcome)});
    };
    const PeerStep eof{PeerStep::Kind::Eof, {}, false, false, false};
    const std::vector<Case> cases = {
        {st(std::nullopt, 9, "stable"), FakePeer::Dial::Ok, "NotPinned              (channel: stable)"},
        {st(std::nullopt, 4, "debug", "rejected:bad sig"), FakePeer::Dial::Ok,
         "Rejected               bad sig"},
        {st(std::nullopt, 4, "debug", "rejected:"), FakePeer::Dial::Ok, "Rejected               "},
        {st(7, 4, "debug", "BrokerBreaking: 2 endpoints"), FakePeer::Dial::Ok,
         "BlockedByBrokerResources  (quiesce hosted endpoints, then apply)"},
        {st(8, 4, "debug"), FakePeer::Dial::Ok, "StagedAwaitingConsent  v8  (run: vek update apply)"},
        {st(std::nullopt, 4, "debug"), FakePeer::Dial::Ok,
         "Pending                (no candidate at target yet)"},
        {applied_step(7), FakePeer::Dial::Error, kOffline},
        {eof, FakePeer::Dial::Ok, kOffline},
        {st(std::nullopt, 9, "\x1b[2Jdebug\n"), FakePeer::Dial::Ok,
         "NotPinned              (channel: \\u{1b}[2Jdebug\\n)"},
        {st(std::nullopt, 9, "\u202Edebug\u2028"), FakePeer::Dial::Ok,
         "NotPinned              (channel: \\u{202e}debug\\u{2028})"},
    };
    Scenario sc;
    std::map<std::string, std::string> want_lines;
    std::vector<std::string> ids;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Ids from node(10) upward keep every case on its own node, and each node has its own dial
        // behaviour.
        ids.push_back(node(static_cast<uint8_t>(10 + i)));
        sc.peers.push_back(peer(ids.back(), {cases[i].step}, cases[i].dial));
        // Keyed by id, so iterating the map gives the sorted order the report uses.
        want_lines[ids.back()] = line(ids.back(), cases[i].label);
    }
    FakeBroker broker(home.socket(), sc);
    // No wait here runs out, and the round of ten nodes must end within the one bound after the
    // time-out: a bound that a slow machine never comes near.
    auto r = converge(home, {"--version", "7", "--nodes", nodes_arg(ids), "--timeout", "0"}, 10s);
    // Not one of the ten nodes is converged, so the run exits 1 with 0/10.
    EXPECT_EQ(r.code, 1);
    std::string want = "DEBUG_CONVERGE target=7 channel=debug expected=10\n";
    for (const auto& [id, l] : want_lines) want += l;
    want += "NOT_CONVERGED 0/10  (timeout 0s)\n";
    EXPECT_EQ(r.out, want);
    // Neither a dial error nor a peer's end of stream is a reason to reconnect.
    EXPECT_EQ(broker.connections(), 1);
}

TEST(DebugConverge, AFailedProbeDialsAgainOnTheSameConnection) {
    Home home;
    const std::string a = node(1);
    const PeerStep eof{PeerStep::Kind::Eof, {}, false, false, false};
    // The first probe ends in end of stream, so that round fails for the node and the next round
    // succeeds.
    FakeBroker broker(home.socket(), scenario({peer(a, {eof, applied_step(7)})}));
    auto r = converge(home, {"--version", "7", "--nodes", a});
    EXPECT_EQ(r.code, 0);
    // Two dials on one connection: a failed probe drops that node's dial, but the connection
    // stays.
    EXPECT_EQ(broker.dials(a), 2);
    EXPECT_EQ(broker.connections(), 1);
}

TEST(DebugConverge, ATimedOutWaitReconnectsAndForgetsEveryConnection) {
    Home home;
    const std::string a = node(1), b = node(2);
    const PeerStep silent{PeerStep::Kind::Silent, {}, false, false, false};
    FakeBroker broker(home.socket(),
                      scenario({peer(a, {silent, applied_step(7)}), peer(b, {applied_step(7)})}));
    // b is asked first and answers; a's silence then runs out the bound, and the run opens a new
    // connection for the next round.
    auto r = converge(home, {"--version", "7", "--nodes", b + "," + a});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(broker.connections(), 2);
    // b had already answered, yet the new round dials it again, because dials from the old
    // connection are not reused.
    EXPECT_EQ(broker.dials(b), 2);  // the cache went with the first connection
    EXPECT_EQ(broker.dials(a), 2);
    EXPECT_EQ(broker.violations(), std::vector<std::string>{});  // a fresh, exact hello
    int hellos = 0;
    for (const auto& rx : broker.received()) hellos += rx.kind == "hello";
    EXPECT_EQ(hellos, 2);
}

TEST(DebugConverge, ALateDialReplyNeverAnswersTheNextNode) {
    Home home;
    const std::string a = node(1), b = node(2);
    FakeBroker broker(home.socket(),
                      scenario({peer(a, {applied_step(9)}, FakePeer::Dial::Late),
                                peer(b, {status_step(StatusReply{"debug", 5, 5, std::nullopt})})}));
    // a's dial reply comes only after the wait has run out, and the time-out of 0 leaves no second
    // round.
    auto r = converge(home, {"--version", "7", "--nodes", a + "," + b, "--timeout", "0"});
    EXPECT_EQ(r.code, 1);
    // The wait that timed out ends the round: the node after it is not asked on that connection.
    std::map<std::string, std::string> want = {{a, line(a, kOffline)}, {b, line(b, kOffline)}};
    EXPECT_EQ(r.out, "DEBUG_CONVERGE target=7 channel=debug expected=2\n" + want.begin()->second +
                         std::next(want.begin())->second + "NOT_CONVERGED 0/2  (timeout 0s)\n");
}

TEST(DebugConverge, StoredAddressIsDialedFirstAndSentAsRead) {
    Home home;
    const std::string a = node(1);
    // The stored entry carries a weight written as 1.50, a form that a parse-and-print round trip
    // could change.
    const std::string stored = R"({"id":")" + a + R"(","addrs":["10.0.0.1:4000"],"weight":1.50})";
    home.dir.write("identity/peer-addrs.json", R"({"addrs":{")" + a + R"(":)" + stored + "}}");
    FakePeer p = peer(a, {applied_step(7)});
    FakeBroker broker(home.socket(), scenario({p}));
    auto r = converge(home, {"--version", "7", "--nodes", a});
    EXPECT_EQ(r.code, 0);
    auto rx = broker.received();
    ASSERT_GE(rx.size(), 2u);
    // The dial payload is the stored entry byte for byte, as found in peer-addrs.json.
    EXPECT_EQ(rx[1].raw_body,
              R"({"protocol_version":1,"kind":"net-dial","payload":{"addr":)" + stored + "}}");
    // The stored address works, so there is no second dial by id.
    EXPECT_EQ(broker.dials(a), 1);
}

TEST(DebugConverge, ARejectedStoredAddressFallsBackToTheResolver) {
    Home home;
    const std::string a = node(1);
    // A stored entry whose id is not the node's own; the expected dials show that the first dial
    // fails and a second goes out by id.
    const std::string stored = R"({"id":"unknown","addrs":[],"weight":1.50})";
    home.dir.write("identity/peer-addrs.json", R"({"addrs":{")" + a + R"(":)" + stored + "}}");
    FakeBroker broker(home.socket(), scenario({peer(a, {applied_step(7)})}));
    auto r = converge(home, {"--version", "7", "--nodes", a});
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> dials;
    for (const auto& rx : broker.received())
        if (rx.kind == "net-dial") dials.push_back(rx.raw_body);
    // The stored entry is tried first, then the bare id with an empty address list, both on the
    // same run.
    EXPECT_EQ(dials, (std::vector<std::string>{
                         R"({"protocol_version":1,"kind":"net-dial","payload":{"addr":)" + stored + "}}",
                         R"({"protocol_version":1,"kind":"net-dial","payload":{"addr":{"id":")" + a +
                             R"(","addrs":[]}}})"}));
}

// Each case starts the broker with one fault and checks three things: the exit code, that the run
// ends well short of kHangMargin bounds, and which of the two nodes end up Applied.
TEST(DebugConverge, HostileBrokersEndInBoundedTime) {
    using F = testing::BrokerFaults;
    struct Case {
        const char* name;
        F faults;
        int code;
        std::vector<bool> applied;  // per node, in the order given
    };
    // Starts from the default faults and applies one setter, so each case turns on a single fault.
    auto f = [](auto set) {
        F x;
        set(x);
        return x;
    };
    // Where only the first node fails, the run recovers in time to ask the second. Closing after
    // hello, or never reading, leaves both nodes offline. Noise, floods and slow replies are read
    // through, and both nodes apply.
    const Case cases[] = {
        {"oversized header on the first dial", f([](F& x) { x.oversized_header_at = 1; }), 1, {false, true}},
        {"truncated frame then close", f([](F& x) { x.truncated_frame_at = 1; }), 1, {false, true}},
        {"close after hello", f([](F& x) { x.close_after_hello = true; }), 1, {false, false}},
        {"never reads", f([](F& x) { x.never_read = true; }), 1, {false, false}},
        {"sequence gap in the first status", f([](F& x) { x.data_gap_at = 4; }), 1, {false, true}},
        {"undecodable size event during a dial", f([](F& x) { x.bad_size_event_at = 1; }), 1, {false, true}},
        {"noise before every reply", f([](F& x) { x.noise = 3; }), 0, {true, true}},
        {"a flood before every reply", f([](F& x) { x.noise = 200; }), 0, {true, true}},
        {"slow replies within the bound", f([](F& x) { x.reply_delay_ms = 20; }), 0, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        const std::string a = node(1), b = node(2);
        // A fresh Home per case gives each broker its own socket and an empty record of requests.
        Scenario sc = scenario({peer(a, {applied_step(7)}), peer(b, {applied_step(7)})}, c.faults);
        FakeBroker broker(home.socket(), sc);
        // Where waits run out the bound is short, to keep the test quick; where every reply comes
        // (through a flood, or late) it lies far beyond what a slow machine needs to read them, and so
        // does the time-out, since no wait reaches past it by more than one bound.
        const std::chrono::milliseconds bound = c.code == 0 ? 2000ms : 200ms;
        auto r = converge(
            home, {"--version", "7", "--nodes", a + "," + b, "--timeout", c.code == 0 ? "30" : "0"}, bound);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // A run with no bound on some wait would break this limit; a run whose waits are all
        // bounded stays far under it.
        EXPECT_LT(r.took, kHangMargin * bound);
        std::map<std::string, std::string> want = {
            {a, c.applied[0] ? applied_line(a, 7) : line(a, kOffline)},
            {b, c.applied[1] ? applied_line(b, 7) : line(b, kOffline)}};
        // a and b lines are looked up together, in id order, as adjacent text of the report.
        EXPECT_NE(r.out.find(want.begin()->second + std::next(want.begin())->second), std::string::npos)
            << r.out;
    }
}

// The bound is on a whole frame write: a broker that takes a large request a little at a time
// cannot hold the run for many bounds. The dial over the huge stored address fails after about one
// bound (at the broker's pace it would take some seventeen); the dial over the node's id, on a fresh
// connection, still reaches it.
TEST(DebugConverge, ASlowlyReadingBrokerCannotStretchAWrite) {
    Home home;
    const std::string a = node(1);
    // A stored address of 4 MiB (4 << 20 bytes of 'x').
    const std::string stored = R"({"id":")" + a + R"(","addrs":[")" + std::string(4 << 20, 'x') + R"("]})";
    home.dir.write("identity/peer-addrs.json", R"({"addrs":{")" + a + R"(":)" + stored + "}}");
    testing::BrokerFaults slow;
    // The broker reads 32 KiB every 40 ms: 4 MiB is 128 such chunks, about 5.1 s, or some
    // seventeen 300 ms bounds.
    slow.slow_read_bytes = 32 << 10;
    slow.slow_read_ms = 40;
    FakeBroker broker(home.socket(), scenario({peer(a, {applied_step(7)})}, slow));
    const std::chrono::milliseconds bound = 300ms;
    // A second of time-out: the run ends one bound after it, so the fresh connection has its time.
    auto r = converge(home, {"--version", "7", "--nodes", a, "--timeout", "1"}, bound);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(applied_line(a, 7)), std::string::npos) << r.out;
    // The stalled write costs the first connection; the dial by id goes out on the second.
    EXPECT_EQ(broker.connections(), 2);
    // Ten bounds is 3 s, still well below the 5.1 s the slow broker would need to read the whole
    // write.
    EXPECT_LT(r.took, 10 * bound);
}

// A wait that times out ends the round for the nodes after it (each would wait out the bound again);
// the nodes before it keep their verdicts, and the next round asks them all afresh.
TEST(DebugConverge, ASilentPeerEndsTheRound) {
    Home home;
    const std::string a = node(1), b = node(2);
    // Node 3 is asked first and applies. a's dial gets no reply, and b's step is never reached.
    FakeBroker broker(home.socket(),
                      scenario({peer(a, {applied_step(7)}, FakePeer::Dial::Silent),
                                peer(b, {{PeerStep::Kind::WrongUpdId, {}, false, false, false}}),
                                peer(node(3), {applied_step(7)})}));
    const std::chrono::milliseconds bound = 200ms;
    // A time-out of 0 gives a single round, so the verdicts shown are the ones from that round.
    auto r =
        converge(home, {"--version", "7", "--nodes", node(3) + "," + a + "," + b, "--timeout", "0"}, bound);
    EXPECT_EQ(r.code, 1);
    EXPECT_LT(r.took, kHangMargin * bound);
    EXPECT_NE(r.out.find(applied_line(node(3), 7)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line(a, kOffline)), std::string::npos);
    EXPECT_NE(r.out.find(line(b, kOffline)), std::string::npos);
    // b is never dialed: the wait that timed out on a ended the round before b's turn.
    EXPECT_EQ(broker.dials(b), 0);
}

TEST(DebugConverge, StatusVariationsTheProbeAccepts) {
    Home home;
    // Four ways of delivering one status that the probe still reads as Applied 7: split across
    // frames, wrapped in junk, followed by end of stream, and after a dial that first reports
    // submitted.
    PeerStep split = applied_step(7), junk = applied_step(7), eof_after = applied_step(7);
    split.split = true;
    junk.junk_around = true;
    eof_after.eof_after = true;
    FakeBroker broker(home.socket(),
                      scenario({peer(node(1), {split}), peer(node(2), {junk}), peer(node(3), {eof_after}),
                                peer(node(4), {applied_step(7)}, FakePeer::Dial::SubmittedThenOk)}));
    auto r = converge(home, {"--version", "7", "--nodes", nodes_arg({node(1), node(2), node(3), node(4)})});
    // With the default time-out, every node still has to be read as Applied for the run to exit 0.
    EXPECT_EQ(r.code, 0) << r.out;
}

// ---- options and the home folder ----

TEST(DebugConverge, UsageAndOptionErrors) {
    Home home;
    FakeBroker broker(home.socket(), scenario({peer(node(1), {applied_step(7)})}));
    // The exact usage text, which contains a multibyte character.
    const std::string usage =
        "usage: quarn debug-converge --version <u64> [--nodes <hex,\xE2\x80\xA6>] [--subnet <name>] "
        "[--timeout <secs>] "
        "[--poll <secs>] [--home <path>]\n";
    // The size and the SHA-256 digest pin the usage text byte for byte, multibyte character
    // included.
    ASSERT_EQ(usage.size(), 133u);
    EXPECT_EQ(hex_lower(std::string_view(reinterpret_cast<const char*>(crypto::sha256(usage).data()), 32)),
              "198dff440a9feba9b2560e2905de804b94b89b11dc580d3023102ff4162e49cc");
    struct Case {
        Words words;
        std::string err;
    };
    // The table shows the order of the checks. An unknown word is named before a missing
    // --version. Any bad --version value gives usage, even after a good one. A control character
    // in an unknown word is escaped. A bare --nodes is treated as no list, falling back to the
    // empty roster.
    const Case cases[] = {
        {{}, usage},
        {{"x"}, "unknown arg x\n"},
        {{"--version", "7", "--bogus\x1b"}, "unknown arg --bogus\\u{1b}\n"},
        {{"--version", "7", "--version", "abc"}, usage},
        {{"--version", "-1"}, usage},
        {{"--version"}, usage},
        {{"--nodes", node(1)}, usage},
        {{"--version", "7", "--subnet", "lab"},
         "no expected nodes (no roster members in subnet 'lab'; use --nodes)\n"},
        {{"--version", "7"}, "no expected nodes (no roster members; use --nodes)\n"},
        {{"--version", "7", "--nodes"}, "no expected nodes (no roster members; use --nodes)\n"},
    };
    // Every case exits 2, writes only to stderr, and each shares one Home and broker.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        auto r = converge(home, c.words);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Each of these errors is found before the run connects to the broker.
    EXPECT_EQ(broker.connections(), 0);
}

TEST(DebugConverge, PollAndTimeOutValues) {
    Home home;
    const std::string a = node(1);
    const PeerStep pending = status_step(StatusReply{"debug", std::nullopt, 1, std::nullopt});
    FakeBroker broker(home.socket(), scenario({peer(a, {pending, pending, applied_step(7)})}));
    // Unlike --version, an unparsable --poll is not an error: the run goes on and exits 0.
    auto r = converge(home, {"--version", "7", "--nodes", a, "--poll", "5", "--poll", "bad"});
    EXPECT_EQ(r.code, 0);
    // With the last --poll unparsable, the pauses are the 3 seconds seen with no --poll, not the 5
    // given before it.
    EXPECT_EQ(r.sleeps, (std::vector<uint64_t>{3, 3}));

    // A second Home and broker keep this run's connection and queries apart from the one above.
    Home other;
    FakeBroker applied(other.socket(), scenario({peer(a, {applied_step(7)})}));
    // The largest u64 is accepted as a time-out and printed back unchanged in the summary.
    auto huge = converge(other, {"--version", "7", "--nodes", a, "--timeout", "18446744073709551615"});
    EXPECT_EQ(huge.code, 0);
    EXPECT_TRUE(huge.out.ends_with("CONVERGED 1/1  (timeout 18446744073709551615s)\n")) << huge.out;
}

TEST(DebugConverge, HugeTimeOutAndPollStillEnd) {
    Home home;
    const std::string a = node(1);
    const PeerStep pending = status_step(StatusReply{"debug", std::nullopt, 1, std::nullopt});
    FakeBroker broker(home.socket(), scenario({peer(a, {pending, applied_step(7)})}));
    // A leading plus sign is accepted for the time-out, and a poll of UINT64_MAX seconds is passed
    // to the sleep hook as is.
    auto r = converge(home, {"--version", "7", "--nodes", a, "--timeout", "+18446744073709551615", "--poll",
                             "18446744073709551615"});
    EXPECT_EQ(r.code, 0);
    // One pending round, one pause of UINT64_MAX, then the second round applies; the converge
    // helper caps how far that pause moves the clock.
    EXPECT_EQ(r.sleeps, (std::vector<uint64_t>{UINT64_MAX}));
}

TEST(DebugConverge, NoBrokerListening) {
    Home home;
    auto r = converge(home, {"--version", "7", "--nodes", node(1)});
    // With no broker at the socket, the run exits 2 and explains on stderr; os_text chooses the
    // message the platform reports.
    EXPECT_EQ(r.code, 2);
    // On Windows no pipe of that name exists: the name is not found.
    EXPECT_EQ(r.err, "daemon not reachable (" +
                         testing::os_text("Connection refused (os error 111)", testing::kWinFileNotFound) +
                         ") \xE2\x80\x94 start it: vek node run\n");
    EXPECT_EQ(r.out, "");
}

TEST(DebugConverge, NodeListForms) {
    Home home;
    const std::string a = node(1);
    FakeBroker broker(home.socket(), scenario({peer(a, {applied_step(7)})}));
    {
        // The list "a,,a" has three entries: an empty id and a twice.
        auto r = converge(home, {"--version", "7", "--nodes", a + ",," + a, "--timeout", "0"});
        // expected counts all three entries, but the report has one line per distinct id: the
        // empty id as Offline, then a. That gives 1/2, and the empty id, sorting first, comes
        // first.
        EXPECT_EQ(r.out, "DEBUG_CONVERGE target=7 channel=debug expected=3\n" + line("", kOffline) +
                             applied_line(a, 7) + "NOT_CONVERGED 1/2  (timeout 0s)\n");
        // The duplicate is not dropped before probing: a is queried once per entry.
        EXPECT_EQ(broker.queries(a), 2);  // probed twice in the round
    }
    {
        // Here expected=2 but the summary is 1/1, since the two entries are one id.
        auto r = converge(home, {"--version", "7", "--nodes", a + "," + a});
        EXPECT_EQ(r.out, "DEBUG_CONVERGE target=7 channel=debug expected=2\n" + applied_line(a, 7) +
                             "CONVERGED 1/1  (timeout 120s)\n");
    }
    {
        // 15 ASCII bytes and an "é" across bytes 16 and 17: cut before it, padded by characters.
        const std::string odd = "abcdefghijklmno\xC3\xA9xyz";
        // The 15 ASCII bytes fill 15 of the 18 columns, so three padding spaces plus the separator
        // follow.
        auto r = converge(home, {"--version", "7", "--nodes", odd, "--timeout", "0"});
        EXPECT_EQ(r.out, "DEBUG_CONVERGE target=7 channel=debug expected=1\n  abcdefghijklmno    " +
                             kOffline + "\nNOT_CONVERGED 0/1  (timeout 0s)\n");
    }
    // Sixteen ASCII bytes fit exactly, so the "é" after them is dropped; 64 'f's are cut to 16.
    // Each of the two lines then ends with two padding spaces and the separator.
    EXPECT_EQ(format_converge_lines({{"abcdefghijklmnop\xC3\xA9", ConvergeState::pending()},
                                     {std::string(64, 'f'), ConvergeState::applied(3)}}),
              "  abcdefghijklmnop   Pending                (no candidate at target yet)\n"
              "  ffffffffffffffff   Applied                v3\n");
}

TEST(DebugConverge, RosterSelection) {
    Home home;
    // Writing this seed as node.key makes own the run's own key, which the roster also lists.
    std::array<uint8_t, 32> seed;
    seed.fill(42);
    const std::string own = IdentityKey::from_seed(seed).public_key().to_hex();
    home.dir.write("identity/node.key",
                   hex_lower(std::string_view(reinterpret_cast<const char*>(seed.data()), 32)) + "\n");
    // A roster member entry for the given key and subnet, with every other field empty or zero.
    auto member = [](const std::string& key, const std::string& subnet) {
        return R"({"pubkey_hex":")" + key + R"(","subnet":")" + subnet +
               R"(","label":"","machine_id":"","last_seen":"","lease_epoch":0})";
    };
    const std::string a = node(1), b = node(2), c = node(3), d = node(4);
    // The lab members are c, a, own, b and a again, with d in prod. The tombstones cover b in lab
    // and c in prod.
    home.dir.write("identity/roster.json", "{\"members\":[" + member(c, "lab") + "," + member(a, "lab") +
                                               "," + member(own, "lab") + "," + member(b, "lab") + "," +
                                               member(d, "prod") + "," + member(a, "lab") +
                                               "],\"tombstones\":[{\"pubkey_hex\":\"" + b +
                                               "\",\"subnet\":\"lab\",\"stamp\":\"x\"},{\"pubkey_hex\":\"" +
                                               c + "\",\"subnet\":\"prod\",\"stamp\":\"x\"}]}");
    FakeBroker broker(home.socket(), scenario({peer(a, {applied_step(7)}), peer(c, {applied_step(7)}),
                                               peer(d, {applied_step(7)})}));
    // In lab only a and c remain. The run's own key is left out, b is tombstoned in lab, d is in
    // prod, a's duplicate counts once, and c's tombstone is for prod, not lab.
    auto r = converge(home, {"--version", "7", "--subnet", "lab"});
    std::map<std::string, std::string> want = {{a, applied_line(a, 7)}, {c, applied_line(c, 7)}};
    EXPECT_EQ(r.out, "DEBUG_CONVERGE target=7 channel=debug subnet=lab expected=2\n" + want.begin()->second +
                         std::next(want.begin())->second + "CONVERGED 2/2  (timeout 120s)\n");
    // A bare --nodes uses the whole roster: a, c and d. A tombstone only removes a key in the
    // subnet it names.
    auto all = converge(home, {"--version", "7", "--nodes"});
    EXPECT_NE(all.out.find("expected=3\n"), std::string::npos)
        << all.out;  // a, c and d; not b (lab tombstone)
}

TEST(DebugConverge, HomeOptionAndNodeKeyCreation) {
    Home home;
    testing::TempDir other;
    const std::string a = node(1);
    Env env = Env::from({{"VEK_HOME", other.path()}});
    FakeBroker broker(broker_socket_name(env), scenario({peer(a, {applied_step(7)})}));
    // --home wins over the VEK_HOME of the context: the broker listens only at the other folder's
    // socket, and the run reaches it.
    auto r = converge(home, {"--home", other.path(), "--version", "7", "--nodes", a});
    EXPECT_EQ(r.code, 0) << r.err;
    // A missing node key is created under the --home folder, and the env's home is left untouched.
    EXPECT_TRUE(is_file(other / "identity/node.key"));
    EXPECT_FALSE(is_file(home.dir / "identity/node.key"));
}

// Drives the broker by hand to show that its replies do not depend on quarn's client code, and
// that it flags a hello it must reject.
TEST(TestBroker, AnswersAHandWrittenExchangeAndFlagsABadHello) {
    Home home;
    const std::string a = node(1);
    FakeBroker broker(home.socket(), scenario({peer(a, {applied_step(7)})}));
    auto s = connect_local(home.socket());
    ASSERT_TRUE(s);
    // A dial whose address has only an id, with no addrs field, still gets a dialed reply.
    ASSERT_TRUE(s->write_all(testing::brain_hello_frame()));
    ASSERT_TRUE(s->write_all(testing::literal_frame(
        R"({"protocol_version":1,"kind":"net-dial","payload":{"addr":{"id":")" + a + R"("}}})")));
    // The body length is taken from the fourth header byte alone, so this read relies on the reply
    // being short enough that that byte holds the whole length.
    char head[4];
    ASSERT_TRUE(s->read_exact(head, 4));
    std::string body(static_cast<unsigned char>(head[3]), '\0');
    ASSERT_TRUE(s->read_exact(body.data(), body.size()));
    EXPECT_EQ(body,
              R"({"protocol_version":1,"kind":"net-dialed","payload":{"conn_id":100,"remote_id_hex":")" + a +
                  R"("}})");
    EXPECT_EQ(broker.violations(), std::vector<std::string>{});

    auto bad = connect_local(home.socket());
    ASSERT_TRUE(bad);
    ASSERT_TRUE(bad->write_all(
        testing::literal_frame(R"({"protocol_version":1,"kind":"hello","payload":{"role":"broker"}})")));
    // Until the broker has read it: the bound only keeps a broken broker from hanging the test.
    for (int i = 0; i < 3000 && broker.violations().empty(); ++i) std::this_thread::sleep_for(10ms);
    // Exactly one violation: a hello with the role broker.
    EXPECT_EQ(broker.violations().size(), 1u);
}

// Connects both ways the client can reach the broker and runs a dial and a status query over each.
TEST(TestBroker, BothCarriersGreetItAndDial) {
    Home home;
    const std::string a = node(1);
    FakeBroker broker(home.socket(), scenario({peer(a, {applied_step(7)})}));
    // The whole carrier has no read deadline.
    auto whole = Brain::connect(home.socket(), 5);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->carrier(), Brain::CarrierKind::Whole);
    EXPECT_FALSE(whole->read_deadline());
    // A named pipe keeps no backlog: a second client finds the name busy until the broker has taken
    // the first. Until then; the bound only keeps a broken broker from hanging the test.
    for (int i = 0; i < 3000 && broker.connections() < 1; ++i) std::this_thread::sleep_for(10ms);
    // The split carrier, started with a 200 ms bound, reports a read deadline.
    auto pumped = Brain::cold_start_pump(home.socket(), 5, 200ms);
    ASSERT_TRUE(pumped) << pumped.error().display();
    EXPECT_EQ(pumped->carrier(), Brain::CarrierKind::Split);
    EXPECT_TRUE(pumped->read_deadline());
    // The same dial and status query go out over each carrier, and each reads applied version 7
    // for a.
    for (Brain* b : {&*whole, &*pumped}) {
        auto dialed = b->net_dial(*peer_addr_json_from_id(a), std::nullopt);
        ASSERT_TRUE(dialed) << dialed.error().display();
        auto status = query_peer_status(*b, dialed->conn_id);
        ASSERT_TRUE(status) << status.error().display();
        EXPECT_EQ(status->applied_version, std::optional<uint64_t>(7));
    }
    // One connection per carrier, and neither greeting was flagged.
    EXPECT_EQ(broker.connections(), 2);
    EXPECT_EQ(broker.violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn

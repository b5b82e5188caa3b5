// debug-converge through the real binary (the test build, whose waits for the broker are 400 ms)
// against the test broker running in this process. VEK_HOME is a private folder, so the broker's
// socket name is private too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "base/text.hpp"
#include "testsupport/fake_broker.hpp"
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
using testing::scenario;
using testing::status_step;
using testing::StatusReply;

using testing::node;
using testing::peer;

// The test build's bound on every wait for the broker.
constexpr std::chrono::milliseconds kWaitBound = 400ms;
// A run makes a handful of bounded waits, each over after about one bound; a wait without a bound
// never ends. A limit this many bounds away tells the two apart and leaves room for a loaded
// machine under sanitizers.
constexpr int kHangMargin = 50;

struct Node {
    testing::TempDir dir;
    std::string home() const { return dir / "home"; }
    Env env() const {
        Env e = testing::clean_env("/usr/bin:/bin", dir.path(), dir.path());
        e.set("VEK_HOME", home());
        return e;
    }
    std::string socket() const { return broker_socket_name(env()); }
    testing::RunResult converge(const std::vector<std::string>& words) const {
        std::vector<std::string> args = {"debug-converge"};
        args.insert(args.end(), words.begin(), words.end());
        return testing::run_program(QUARN_E2E_BIN, args, dir.path(), env());
    }
    // As converge, killed (exit 124) when it has not ended within the test support's bound.
    testing::RunResult converge_bounded(const std::vector<std::string>& words) const {
        std::vector<std::string> args = {"debug-converge"};
        args.insert(args.end(), words.begin(), words.end());
        return testing::run_bounded(QUARN_E2E_BIN, args, dir.path(), env());
    }
};

std::string line(const std::string& id, std::string_view label) {
    return "  " + pad_right(id.substr(0, 16), 18) + " " + std::string(label) + "\n";
}
constexpr std::string_view kOffline = "Offline                (unreachable this round)";

std::string table(const std::map<std::string, std::string>& labels) {
    std::string out;
    for (const auto& [id, label] : labels) out += line(id, label);
    return out;
}

TEST(DebugConvergeE2e, Converged) {
    Node n;
    const std::string a = node(1), b = node(2);
    FakeBroker broker(n.socket(), scenario({peer(a, {applied_step(4)}), peer(b, {applied_step(5)})}));
    auto r = n.converge({"--version", "4", "--nodes", a + "," + b});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "DEBUG_CONVERGE target=4 channel=debug expected=2\n" +
                         table({{a, "Applied                v4"}, {b, "Applied                v5"}}) +
                         "CONVERGED 2/2  (timeout 120s)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(broker.violations(), std::vector<std::string>{});
}

TEST(DebugConvergeE2e, NotConvergedAtTheTimeOut) {
    Node n;
    const std::string a = node(1), b = node(2);
    FakeBroker broker(n.socket(),
                      scenario({peer(a, {applied_step(4)}),
                                peer(b, {status_step(StatusReply{"debug", 4, 3, std::nullopt})})}));
    auto start = std::chrono::steady_clock::now();
    auto r = n.converge({"--version", "4", "--nodes", a + "," + b, "--timeout", "1", "--poll", "1"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "DEBUG_CONVERGE target=4 channel=debug expected=2\n" +
                         table({{a, "Applied                v4"},
                                {b, "StagedAwaitingConsent  v4  (run: vek update apply)"}}) +
                         "NOT_CONVERGED 1/2  (timeout 1s)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(broker.queries(b), 2);  // a round, a second's pause, a second round past the deadline
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s + 1s + kHangMargin * kWaitBound);
}

TEST(DebugConvergeE2e, NoBrokerAndUsage) {
    Node n;
    auto none = n.converge({"--version", "4", "--nodes", node(1)});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(
        none.err,
        "daemon not reachable (Connection refused (os error 111)) \xE2\x80\x94 start it: vek node run\n");

    auto usage = n.converge({});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err,
              "usage: quarn debug-converge --version <u64> [--nodes <hex,\xE2\x80\xA6>] [--subnet <name>] "
              "[--timeout "
              "<secs>] [--poll <secs>] [--home <path>]\n");
    EXPECT_EQ(usage.err.size(), 133u);

    auto unknown = n.converge({"--version", "4", "--nodes"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.err, "no expected nodes (no roster members; use --nodes)\n");
    // The node key was made on the way.
    EXPECT_TRUE(is_file(n.home() + "/identity/node.key"));
}

// The test broker as a process of its own: started with its peers, it says when it listens and
// stops when its standard input ends.
class BrokerProcess {
  public:
    BrokerProcess(const Env& env, const std::vector<std::string>& peers) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> words = {QUARN_FAKE_BROKER_BIN};
        words.insert(words.end(), peers.begin(), peers.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars = env.to_strings();
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (rc != 0) pid_ = -1;
        char buf[64];
        ssize_t n = pid_ > 0 ? ::read(out[0], buf, sizeof buf) : -1;
        ::close(out[0]);
        first_words_ = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    ~BrokerProcess() { stop(); }

    const std::string& first_words() const { return first_words_; }
    // Ends its input and waits for it; its exit code.
    int stop() {
        if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
        if (pid_ <= 0) return -1;
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string first_words_;
};

TEST(DebugConvergeE2e, AgainstTheBrokerAsAProcess) {
    Node n;
    const std::string a = node(1), b = node(2), c = node(3);
    BrokerProcess broker(n.env(), {a + "=applied:4", b + "=staged:4", c + "=dial-error"});
    ASSERT_EQ(broker.first_words(), "listening\n");
    auto r = n.converge({"--version", "4", "--nodes", a + "," + b + "," + c, "--timeout", "0"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "DEBUG_CONVERGE target=4 channel=debug expected=3\n" +
                         table({{a, "Applied                v4"},
                                {b, "StagedAwaitingConsent  v4  (run: vek update apply)"},
                                {c, std::string(kOffline)}}) +
                         "NOT_CONVERGED 1/3  (timeout 0s)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(broker.stop(), 0);

    BrokerProcess bad(n.env(), {a + "=applied:x"});
    EXPECT_EQ(bad.first_words(), "");
    EXPECT_EQ(bad.stop(), 2);
}

// Every way a peer or the daemon can fail, one run each, each ending in bounded time with the
// right verdict per node.
TEST(DebugConvergeE2e, FailureModesGiveTheirVerdictPerNode) {
    using F = testing::BrokerFaults;
    const PeerStep eof{PeerStep::Kind::Eof, {}, false, false, false};
    const PeerStep silent{PeerStep::Kind::Silent, {}, false, false, false};
    const PeerStep refused{PeerStep::Kind::Error, {}, false, false, false};
    const PeerStep wrong_id{PeerStep::Kind::WrongUpdId, {}, false, false, false};
    struct Case {
        const char* name;
        FakePeer::Dial dial;
        PeerStep step;
        F faults;
        std::string first_label;  // the node that fails
        bool second_applied;      // the healthy node after it
    };
    auto f = [](auto set) {
        F x;
        set(x);
        return x;
    };
    const std::string offline(kOffline);
    const Case cases[] = {
        {"dial refused", FakePeer::Dial::Error, applied_step(4), {}, offline, true},
        // A wait that timed out ends the round: the node after it is not asked.
        {"dial never answered", FakePeer::Dial::Silent, applied_step(4), {}, offline, false},
        {"peer ends the stream", FakePeer::Dial::Ok, eof, {}, offline, true},
        {"peer silent", FakePeer::Dial::Ok, silent, {}, offline, false},
        {"stream refused", FakePeer::Dial::Ok, refused, {}, offline, true},
        {"status for another query", FakePeer::Dial::Ok, wrong_id, {}, offline, false},
        {"never applies",
         FakePeer::Dial::Ok,
         status_step(StatusReply{"debug", std::nullopt, 3, std::nullopt}),
         {},
         "Pending                (no candidate at target yet)",
         true},
        {"oversized frame", FakePeer::Dial::Ok, applied_step(4), f([](F& x) { x.oversized_header_at = 1; }),
         offline, true},
        {"truncated frame", FakePeer::Dial::Ok, applied_step(4), f([](F& x) { x.truncated_frame_at = 2; }),
         offline, true},
        {"sequence gap", FakePeer::Dial::Ok, applied_step(4), f([](F& x) { x.data_gap_at = 4; }), offline,
         true},
        {"undecodable event", FakePeer::Dial::Ok, applied_step(4), f([](F& x) { x.bad_size_event_at = 2; }),
         offline, true},
        {"close after hello", FakePeer::Dial::Ok, applied_step(4),
         f([](F& x) { x.close_after_hello = true; }), offline, false},
        {"never reads", FakePeer::Dial::Ok, applied_step(4), f([](F& x) { x.never_read = true; }), offline,
         false},
        {"flood and unknown kinds", FakePeer::Dial::Ok, applied_step(4), f([](F& x) { x.noise = 100; }),
         "Applied                v4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node n;
        const std::string a = node(1), b = node(2);
        FakeBroker broker(n.socket(),
                          scenario({peer(a, {c.step}, c.dial), peer(b, {applied_step(4)})}, c.faults));
        const bool all = c.first_label.starts_with("Applied") && c.second_applied;
        auto start = std::chrono::steady_clock::now();
        // Where both nodes answer, the time-out leaves room for the flood: the run ends with the
        // round that converges, and no wait reaches past the time-out by more than one bound.
        const std::string timeout = all ? "30" : "0";
        auto r = n.converge({"--version", "4", "--nodes", a + "," + b, "--timeout", timeout});
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHangMargin * kWaitBound);
        EXPECT_EQ(r.code, all ? 0 : 1) << r.err;
        const int applied = (c.first_label.starts_with("Applied") ? 1 : 0) + (c.second_applied ? 1 : 0);
        EXPECT_EQ(r.out, "DEBUG_CONVERGE target=4 channel=debug expected=2\n" +
                             table({{a, c.first_label},
                                    {b, c.second_applied ? "Applied                v4" : offline}}) +
                             (all ? "CONVERGED " : "NOT_CONVERGED ") + std::to_string(applied) +
                             "/2  (timeout " + timeout + "s)\n");
        EXPECT_EQ(r.err, "");
    }
}

// Whatever the daemon sends, the run is over one wait bound after its time-out: frames that answer
// nothing do not stretch a wait, and after one wait has timed out the round's other nodes are not
// waited for again.
TEST(DebugConvergeE2e, EveryWaitEndsWhateverTheDaemonSends) {
    using F = testing::BrokerFaults;
    struct Case {
        const char* name;
        F faults;
        int connections;  // the first, and one more for each failure that is waited out
    };
    F flood, mute;
    flood.flood = true;
    mute.never_read = true;
    const Case cases[] = {{"a flood of unrelated frames", flood, 1}, {"accepts and never answers", mute, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node n;
        std::vector<FakePeer> peers;
        std::string ids;
        std::map<std::string, std::string> labels;
        for (uint8_t k = 1; k <= 4; ++k) {
            peers.push_back(peer(node(k), {applied_step(7)}));
            ids += (ids.empty() ? "" : ",") + node(k);
            labels[node(k)] = std::string(kOffline);
        }
        FakeBroker broker(n.socket(), scenario(peers, c.faults));
        auto start = std::chrono::steady_clock::now();
        auto r = n.converge_bounded({"--version", "7", "--nodes", ids, "--timeout", "0"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHangMargin * kWaitBound);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, "DEBUG_CONVERGE target=7 channel=debug expected=4\n" + table(labels) +
                             "NOT_CONVERGED 0/4  (timeout 0s)\n");
        EXPECT_EQ(broker.connections(), c.connections);
    }
}

TEST(DebugConvergeE2e, TheHeaderReachesAPipeBeforeTheRoundsEnd) {
    Node n;
    const std::string a = node(1);
    testing::BrokerFaults slow;
    slow.reply_delay_ms = 100;
    FakeBroker broker(n.socket(), scenario({peer(a, {applied_step(4)})}, slow));
    std::string cmd = "cd '" + n.dir.path() + "' && exec env -i PATH=/usr/bin:/bin HOME='" + n.dir.path() +
                      "' VEK_HOME='" + n.home() + "' '" + QUARN_E2E_BIN +
                      "' debug-converge --version 4 --timeout 5 --nodes " + a;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256];
    ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
    const size_t seen_when_header_arrived = broker.received().size();
    std::string rest;
    while (std::fgets(buf + 0, sizeof buf, p)) rest += buf;
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_LT(seen_when_header_arrived, 5u) << "the header waited for the rounds";
    EXPECT_TRUE(rest.ends_with("CONVERGED 1/1  (timeout 5s)\n")) << rest;
}

}  // namespace
}  // namespace quarn

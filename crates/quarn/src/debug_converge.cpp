#include "quarn/src/debug_converge.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/build_info.hpp"
#include "quarn/src/handlers.hpp"
#include "vek-net/src/transport.hpp"
#include "vek-store/src/nodeid.hpp"
#include "vek-store/src/peeraddrs.hpp"
#include "vek-store/src/perch.hpp"
#include "vek-store/src/roster.hpp"

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "usage: quarn debug-converge --version <u64> [--nodes <hex,…>] [--subnet <name>] [--timeout <secs>] [--poll <secs>] [--home <path>]\n";
constexpr std::string_view kChannel = "debug";
constexpr uint64_t kDefaultTimeout = 120;
constexpr uint64_t kDefaultPoll = 3;

struct Options {
    std::optional<uint64_t> version;
    std::vector<std::string> nodes;
    std::optional<std::string> subnet;
    uint64_t timeout = kDefaultTimeout;
    uint64_t poll = kDefaultPoll;
    std::optional<std::string> home;
};

std::vector<std::string> split_commas(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        out.emplace_back(
            s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// The words left to right; an unknown word ends the run at once (exit 2 after its message).
std::optional<Options> read_options(Ctx& ctx, const Words& words) {
    Options o;
    const OptionRule table[] = {
        OptionRule::value("--version",
                          [&](const OptionValue& v) { o.version = v ? parse_u64(*v) : std::nullopt; }),
        OptionRule::value(
            "--nodes",
            [&](const OptionValue& v) { o.nodes = v ? split_commas(*v) : std::vector<std::string>{}; }),
        OptionRule::value("--subnet", [&](const OptionValue& v) { o.subnet = v; }),
        OptionRule::value("--timeout",
                          [&](const OptionValue& v) {
                              o.timeout = v ? parse_u64(*v).value_or(kDefaultTimeout) : kDefaultTimeout;
                          }),
        OptionRule::value(
            "--poll",
            [&](const OptionValue& v) { o.poll = v ? parse_u64(*v).value_or(kDefaultPoll) : kDefaultPoll; }),
        OptionRule::value("--home",
                          [&](const OptionValue& v) {
                              if (v) o.home = v;
                          }),
    };
    if (auto w = read_option_table(words, table)) {
        ctx.err << "unknown arg " << escape_controls(*w) << '\n' << std::flush;
        return std::nullopt;
    }
    return o;
}

// The node's home folder: --home unless it is empty, else what the environment names. Key, roster,
// peer addresses and socket name all live under it.
std::string home_folder(const Options& o, const Env& env) {
    if (o.home && !o.home->empty()) return *o.home;
    return home_dir(env);
}

// Roster members to follow: in the subnet when one is given, not ourselves, not tombstoned;
// sorted and without repeats.
std::vector<std::string> roster_nodes(const std::string& home, const std::optional<std::string>& subnet,
                                      const std::string& own_key) {
    RosterStore roster = load_roster(join(home, "identity", "roster.json"));
    // (subnet, key) of every tombstone, looked up once per member instead of scanned.
    std::set<std::pair<std::string_view, std::string_view>> tombstones;
    for (const Tombstone& t : roster.tombstones) tombstones.emplace(t.subnet, t.pubkey_hex);
    std::set<std::string> ids;
    for (const RosterEntry& m : roster.members) {
        if (subnet && m.subnet != *subnet) continue;
        if (m.pubkey_hex == own_key) continue;
        if (tombstones.contains({m.subnet, m.pubkey_hex})) continue;
        ids.insert(m.pubkey_hex);
    }
    return {ids.begin(), ids.end()};
}

// The time `seconds` after `t`, or the clock's last instant when that cannot be represented.
Clock::time_point deadline_after(Clock::time_point t, uint64_t seconds) {
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - t).count();
    if (room <= 0 || seconds >= static_cast<uint64_t>(room)) return Clock::time_point::max();
    return t + std::chrono::seconds(static_cast<int64_t>(seconds));
}

std::string label(const ConvergeState& s) {
    using K = ConvergeState::Kind;
    switch (s.kind) {
        case K::Applied:
            return "Applied                v" + std::to_string(s.version);
        case K::NotPinned:
            return "NotPinned              (channel: " + escape_controls(s.text) + ")";
        case K::StagedAwaitingConsent:
            return "StagedAwaitingConsent  v" + std::to_string(s.version) + "  (run: vek update apply)";
        case K::BlockedByBrokerResources:
            return "BlockedByBrokerResources  (quiesce hosted endpoints, then apply)";
        case K::Rejected:
            return "Rejected               " + escape_controls(s.text);
        case K::Pending:
            return "Pending                (no candidate at target yet)";
        case K::Offline:
            return "Offline                (unreachable this round)";
    }
    return {};
}

// The broker connection of a run. Waits are bounded, each by the per-wait bound and all by the
// run's end; after a failure that may leave a reply outstanding (any kind but Other: a time-out, a
// framing or decoding error, a closed socket) the connection is dropped, and the next request goes
// over a fresh one with a fresh hello: a late reply on the old connection could otherwise answer a
// later request of the same kind. The broker's connection ids belong to its brain connection, so
// the cache goes with it. After a time-out the rest of the round waits no more: a broker that did
// not answer one node within the bound would make every node of the round cost the bound again.
class BrokerLink {
  public:
    BrokerLink(Ctx& ctx, std::string name, std::chrono::milliseconds bound, Clock::time_point end,
               Brain first)
        : ctx_(ctx), name_(std::move(name)), bound_(bound), end_(end), brain_(std::move(first)) {
        brain_->end_waits_at(end_);
    }

    // The brain to send the next request on, reconnecting when needed; none when that fails.
    Brain* brain() {
        if (!brain_) {
            auto b = Brain::cold_start_pump(name_, static_cast<uint64_t>(now_ms(ctx_)), bound_);
            if (b) {
                brain_.emplace(std::move(*b));
                brain_->end_waits_at(end_);
            }
        }
        return brain_ ? &*brain_ : nullptr;
    }

    void failed(const IoErr& e) {
        if (e.io_kind() == IoKind::Other) return;
        if (e.io_kind() == IoKind::TimedOut) timed_out_ = true;
        brain_.reset();
        cache.clear();
    }

    // Whether a wait of this round has timed out: the round's later nodes are not asked.
    bool timed_out() const { return timed_out_; }
    void next_round() { timed_out_ = false; }

    std::map<std::string, uint64_t> cache;  // node id -> the broker's connection id

  private:
    Ctx& ctx_;
    std::string name_;
    std::chrono::milliseconds bound_;
    Clock::time_point end_;
    std::optional<Brain> brain_;
    bool timed_out_ = false;
};

// The addresses to dial a node by, in order: the one stored for it, then the one its id names.
// Both depend on the id alone, so they are worked out once per run, before the first request, not
// in every round; work between round trips also costs beyond itself, as the broker's side falls
// idle and has to be woken.
std::vector<json::Value> dial_candidates(const std::string& id, const PeerAddrStore& addrs,
                                         const PeerResolver& resolve) {
    std::vector<json::Value> candidates;
    if (const json::Value* stored = lookup_peer_addr(addrs, id)) candidates.push_back(*stored);
    if (auto resolved = resolve(id)) candidates.push_back(std::move(*resolved));
    return candidates;
}

std::optional<uint64_t> find_connection(BrokerLink& link, const std::string& id,
                                        const std::vector<json::Value>& candidates) {
    if (auto it = link.cache.find(id); it != link.cache.end()) return it->second;
    for (const json::Value& addr : candidates) {
        Brain* brain = link.brain();
        if (!brain) continue;
        auto dialed = brain->net_dial(addr, std::nullopt);
        if (dialed) {
            link.cache[id] = dialed->conn_id;
            return dialed->conn_id;
        }
        link.failed(dialed.error());
    }
    return std::nullopt;
}

std::optional<PeerStatus> probe(BrokerLink& link, const std::string& id, uint64_t conn) {
    Brain* brain = link.brain();
    if (!brain) return std::nullopt;
    auto status = query_peer_status(*brain, conn);
    if (status) return std::move(*status);
    link.cache.erase(id);
    link.failed(status.error());
    return std::nullopt;
}

}  // namespace

void sleep_seconds(uint64_t seconds) {
    // In pieces of a day: a duration of any u64 seconds in nanoseconds would overflow.
    constexpr uint64_t kPiece = 86'400;
    while (seconds > 0) {
        uint64_t n = std::min(seconds, kPiece);
        std::this_thread::sleep_for(std::chrono::seconds(n));
        seconds -= n;
    }
}

std::string format_converge_lines(const std::map<std::string, ConvergeState>& verdicts) {
    std::string out;
    for (const auto& [id, state] : verdicts) {
        out += "  ";
        out += pad_right(escape_controls(take_bytes(id, 16)), 18);
        out += ' ';
        out += label(state);
        out += '\n';
    }
    return out;
}

ExitCode run_debug_converge(Ctx& ctx, const Words& words, const ConvergeIo& io) {
    auto options = read_options(ctx, words);
    if (!options) return ExitCode::Usage;
    const Options& o = *options;
    if (!o.version) {
        ctx.err << kUsage << std::flush;
        return ExitCode::Usage;
    }

    const std::string home = home_folder(o, ctx.env);
    std::string own_key;
    if (auto key = load_or_create_node_key(join(home, "identity", "node.key")))
        own_key = key->public_key().to_hex();

    std::vector<std::string> expected = o.nodes.empty() ? roster_nodes(home, o.subnet, own_key) : o.nodes;
    if (expected.empty()) {
        std::string where = o.subnet ? " in subnet '" + escape_controls(*o.subnet) + "'" : "";
        ctx.err << "no expected nodes (no roster members" << where << "; use --nodes)\n" << std::flush;
        return ExitCode::Usage;
    }

    const std::string name = broker_socket_name_at(home);
    auto first = Brain::cold_start_pump(name, static_cast<uint64_t>(now_ms(ctx)), io.wait_bound);
    if (!first) {
        ctx.err << "daemon not reachable (" << escape_controls(first.error().display())
                << ") — start it: vek node run\n"
                << std::flush;
        return ExitCode::Usage;
    }
    // The last wait may begin just before the time-out passes: the run is over one wait bound later.
    const Clock::time_point end = deadline_after(Clock::now(), o.timeout);
    BrokerLink link(ctx, name, io.wait_bound, end == Clock::time_point::max() ? end : end + io.wait_bound,
                    std::move(*first));
    std::vector<std::vector<json::Value>> candidates;  // beside `expected`
    {
        const PeerResolver resolve = peer_id_resolver();
        const PeerAddrStore addrs = load_peer_addrs(join(home, "identity", "peer-addrs.json"));
        for (const std::string& id : expected) candidates.push_back(dial_candidates(id, addrs, resolve));
    }

    std::string header = "DEBUG_CONVERGE target=" + std::to_string(*o.version) + " channel=debug";
    if (o.subnet) header += " subnet=" + escape_controls(*o.subnet);
    header += " expected=" + std::to_string(expected.size()) + "\n";
    ctx.out << header << std::flush;

    const Clock::time_point deadline = deadline_after(io.now(), o.timeout);
    std::map<std::string, ConvergeState> verdicts;
    for (const std::string& id : expected) verdicts.emplace(id, ConvergeState::offline());
    auto all_applied = [&] {
        for (const auto& [id, state] : verdicts)
            if (!is_applied(state)) return false;
        return true;
    };

    for (;;) {
        link.next_round();
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::string& id = expected[i];
            std::optional<PeerStatus> status;
            if (!link.timed_out()) {
                if (auto conn = find_connection(link, id, candidates[i])) status = probe(link, id, *conn);
            }
            verdicts[id] = converge_state(*o.version, kChannel, status);
        }
        if (all_applied()) break;
        const Clock::time_point now = io.now();
        if (now >= deadline) break;
        // No pause reaches past the time-out: the round after it is the last.
        uint64_t pause = o.poll;
        if (deadline != Clock::time_point::max())
            pause = std::min(pause, static_cast<uint64_t>(
                                        std::chrono::ceil<std::chrono::seconds>(deadline - now).count()));
        io.sleep(pause);
    }

    size_t applied = 0;
    for (const auto& [id, state] : verdicts) applied += is_applied(state) ? 1 : 0;
    const bool converged = applied == verdicts.size();
    std::string report = format_converge_lines(verdicts);
    report += std::string(converged ? "CONVERGED " : "NOT_CONVERGED ") + std::to_string(applied) + "/" +
              std::to_string(verdicts.size()) + "  (timeout " + std::to_string(o.timeout) + "s)\n";
    ctx.out << report << std::flush;
    return converged ? ExitCode::Success : ExitCode::Failure;
}

void debug_converge(Ctx& ctx, const Words& words) {
    ConvergeIo io;
    io.wait_bound = recorded_broker_wait_bound().value_or(kBrokerWaitBound);
    io.sleep = sleep_seconds;
    ExitCode code = run_debug_converge(ctx, words, io);
    if (code != ExitCode::Success) exit_with(code);
}

}  // namespace quarn

// The test broker as a process of its own, for runs that need the daemon outside the test (a
// developer trying debug-converge by hand, a test that wants the broker in another process).
//
//   quarn_fake_broker [--delay-ms <n>] <id>=<how>...
//
// <how> is `applied:<v>` (applied and staged at v on the debug channel), `staged:<v>` (staged at v,
// applied at v - 1), `silent` (never answers a status query), `dial-error` or `eof` (ends the stream
// without a status). The broker listens under the socket name of the environment's home folder
// (VEK_HOME and the rest, as debug-converge finds it), writes "listening\n" to standard output once
// it accepts connections, and serves until its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/text.hpp"
#include "testsupport/fake_broker.hpp"
#include "vek-net/src/transport.hpp"

namespace {

using namespace quarn;
using namespace quarn::testing;

constexpr std::string_view kUsage =
    "usage: quarn_fake_broker [--delay-ms <n>] <id>=applied:<v>|staged:<v>|silent|dial-error|eof...\n";

std::optional<FakePeer> read_peer(std::string_view word) {
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string id(word.substr(0, eq));
    const std::string_view how = word.substr(eq + 1);
    auto version_after = [&](std::string_view prefix) -> std::optional<uint64_t> {
        if (!how.starts_with(prefix)) return std::nullopt;
        return parse_u64(how.substr(prefix.size()));
    };
    if (auto v = version_after("applied:")) return peer(id, {applied_step(*v)});
    if (auto v = version_after("staged:"); v && *v > 0)
        return peer(id, {status_step(StatusReply{"debug", *v, *v - 1, std::nullopt})});
    if (how == "silent") return peer(id, {PeerStep{PeerStep::Kind::Silent, {}, false, false, false}});
    if (how == "eof") return peer(id, {PeerStep{PeerStep::Kind::Eof, {}, false, false, false}});
    if (how == "dial-error") return peer(id, {applied_step(0)}, FakePeer::Dial::Error);
    return std::nullopt;
}

int run(int argc, char** argv) {
    Scenario sc;
    for (int i = 1; i < argc; ++i) {
        const std::string_view w = argv[i];
        if (w == "--delay-ms" && i + 1 < argc) {
            auto ms = parse_u64(argv[++i]);
            if (ms && *ms <= 60'000) {
                sc.faults.reply_delay_ms = static_cast<int>(*ms);
                continue;
            }
        }
        auto p = w.starts_with("--") ? std::nullopt : read_peer(w);
        if (!p) {
            std::fputs(kUsage.data(), stderr);
            return 2;
        }
        sc.peers.push_back(std::move(*p));
    }
    FakeBroker broker(broker_socket_name(Env::from_process()), std::move(sc));
    std::fputs("listening\n", stdout);
    std::fflush(stdout);
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarn_fake_broker: %s\n", e.what());
        return 1;
    }
}

#include "platform/local_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/proc_probe.hpp"
#include "platform/tests/fs_fixture.hpp"

namespace quarn::platform {
namespace {

using namespace std::chrono_literals;

// A name no other test or process uses.
std::string fresh_name(const char* what) {
    static int n = 0;
    return std::string("quarn-platform-test-") + what + "-" + std::to_string(current_pid()) + "-" +
           std::to_string(++n);
}

// Both ends of one connection through a listener, as the node makes them; `a` is the listening
// side's end (on Windows only that end can shut the connection down for both).
struct Pair {
    UniqueFd a, b;
    Pair() {
        const std::string name = fresh_name("pair");
        auto listener = listen_local(name);
        EXPECT_TRUE(listener);
        auto client = connect_local(name);
        EXPECT_TRUE(client) << client.error().display();
        auto server = accept_local(listener->get());
        EXPECT_TRUE(server) << server.error().display();
        a = std::move(*server);
        b = std::move(*client);
    }
};

// How long a write-readiness look may take: a pipe under Wine does not tell its free room, so the
// answer there comes after a short nap; elsewhere a writable stream answers at once.
constexpr int kWriteLookMs = 200;

TEST(StreamCalls, WaitReadSendAndTheEndOfTheStream) {
    Pair p;
    auto idle = wait_ready(p.b.get(), Readiness::Read, 0);
    ASSERT_TRUE(idle);
    EXPECT_FALSE(*idle);
    auto writable = wait_ready(p.a.get(), Readiness::Write, kWriteLookMs);
    ASSERT_TRUE(writable);
    EXPECT_TRUE(*writable);
    auto sent = send_some(p.a.get(), "hello", SendWait::Yes);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(*sent, 5u);
    EXPECT_TRUE(wait_ready(p.b.get(), Readiness::Read, -1).value());
    char buf[16];
    EXPECT_EQ(read_some(p.b.get(), buf, sizeof buf).value(), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // Shut down through a second descriptor: the reader sees the end of the stream.
    auto copy = duplicate_stream(p.a.get());
    ASSERT_TRUE(copy) << copy.error().display();
    shutdown_stream(copy->get());
    EXPECT_EQ(read_some(p.b.get(), buf, sizeof buf).value(), 0u);
}

// A peer that has gone is an error to report, never a SIGPIPE that would end this process; a full
// socket refuses a non-waiting send with WouldBlock.
TEST(StreamCalls, SendNeverBlocksWhenToldAndNeverRaisesSigpipe) {
    Pair p;
    std::string chunk(1 << 16, 'x');
    for (int i = 0; i < 1024; ++i) {
        auto sent = send_some(p.a.get(), chunk, SendWait::No);
        if (!sent) {
            EXPECT_EQ(sent.error().io_kind(), IoKind::WouldBlock) << sent.error().debug();
            break;
        }
        ASSERT_LT(i, 1023) << "the socket never filled";
    }
    EXPECT_FALSE(wait_ready(p.a.get(), Readiness::Write, 0).value());
    p.b.reset();
    auto broken = send_some(p.a.get(), "x", SendWait::Yes);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().io_kind(), IoKind::BrokenPipe);
}

// The listener's own rules, on every system: the system's error with nothing listening, a taken
// name, a full listener that refuses at once, and a listener that keeps listening after each accept.
TEST(LocalListener, NothingListeningTakenNamesAndAFullListener) {
    const std::string name = fresh_name("listener");
    auto nobody = connect_local(name);
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().io_kind(), testing::system_error(testing::Provoked::NothingListening).io_kind())
        << nobody.error().debug();
    auto listener = listen_local(name, 0);
    ASSERT_TRUE(listener) << listener.error().display();
    auto taken = listen_local(name);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().io_kind(), IoKind::AddrInUse) << taken.error().debug();

    std::vector<UniqueFd> waiting;
    std::optional<IoErr> refused;
    for (int i = 0; i < 8 && !refused; ++i) {
        auto c = connect_local(name);
        if (c)
            waiting.push_back(std::move(*c));
        else
            refused = c.error();
    }
    ASSERT_TRUE(refused) << "every connection was taken";
    EXPECT_EQ(refused->io_kind(), IoKind::WouldBlock) << refused->debug();

    // Each accepted connection is its own stream, and the name stays reachable after each.
    for (UniqueFd& client : waiting) {
        auto server = accept_local(listener->get());
        ASSERT_TRUE(server) << server.error().display();
        ASSERT_EQ(send_some(client.get(), "ping", SendWait::Yes).value(), 4u);
        char buf[8];
        ASSERT_EQ(read_some(server->get(), buf, sizeof buf).value(), 4u);
        ASSERT_EQ(send_some(server->get(), "pong!", SendWait::Yes).value(), 5u);
        ASSERT_EQ(read_some(client.get(), buf, sizeof buf).value(), 5u);
        EXPECT_EQ(std::string(buf, 5), "pong!");
    }
    auto later = connect_local(name);
    EXPECT_TRUE(later) << later.error().display();
}

// A wait with nothing to read ends at its time-out, not before and not never; one that is woken by
// data ends early.
TEST(StreamCalls, AReadWaitEndsAtItsTimeOutOrWithTheData) {
    Pair p;
    auto start = std::chrono::steady_clock::now();
    auto idle = wait_ready(p.b.get(), Readiness::Read, 50);
    ASSERT_TRUE(idle) << idle.error().display();
    EXPECT_FALSE(*idle);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    std::thread writer([&] {
        std::this_thread::sleep_for(30ms);
        (void)send_some(p.a.get(), "x", SendWait::Yes);
    });
    auto woken = wait_ready(p.b.get(), Readiness::Read, 60'000);
    writer.join();
    ASSERT_TRUE(woken);
    EXPECT_TRUE(*woken);
}

// A peer that goes away: the reader sees the end of the stream (also while it waits), the writer
// BrokenPipe, from either end.
TEST(StreamCalls, APeerThatLeavesEndsTheStream) {
    for (bool server_leaves : {false, true}) {
        SCOPED_TRACE(server_leaves ? "the listening side leaves" : "the client leaves");
        Pair p;
        UniqueFd& gone = server_leaves ? p.a : p.b;
        UniqueFd& stays = server_leaves ? p.b : p.a;
        char buf[4];
        std::thread closer([&] {
            std::this_thread::sleep_for(30ms);
            gone.reset();
        });
        auto got = read_some(stays.get(), buf, sizeof buf);  // blocked when the peer leaves
        closer.join();
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, 0u);
        EXPECT_TRUE(wait_ready(stays.get(), Readiness::Read, 0).value());
        auto sent = send_some(stays.get(), "x", SendWait::Yes);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().io_kind(), IoKind::BrokenPipe) << sent.error().debug();
    }
}

// Shutting down the listening side's end wakes a reader blocked on the other end and one blocked
// on the same end: the broker stand-in stops its connections this way.
TEST(StreamCalls, ShutdownWakesBlockedReadersOnBothEnds) {
    Pair p;
    auto copy = duplicate_stream(p.a.get());
    ASSERT_TRUE(copy) << copy.error().display();
    std::optional<IoResult<size_t>> own, peer;
    std::thread own_reader([&] {
        char c;
        own = read_some(p.a.get(), &c, 1);
    });
    std::thread peer_reader([&] {
        char c;
        peer = read_some(p.b.get(), &c, 1);
    });
    std::this_thread::sleep_for(50ms);
    shutdown_stream(copy->get());
    own_reader.join();
    peer_reader.join();
    ASSERT_TRUE(*own) << own->error().display();
    EXPECT_EQ(**own, 0u);
    ASSERT_TRUE(*peer) << peer->error().display();
    EXPECT_EQ(**peer, 0u);
}

}  // namespace
}  // namespace quarn::platform

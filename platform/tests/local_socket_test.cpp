#include "platform/local_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

namespace quarn::platform {
namespace {

struct Pair {
    UniqueFd a, b;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

TEST(StreamCalls, WaitReadSendAndTheEndOfTheStream) {
    Pair p;
    auto idle = wait_ready(p.b.get(), Readiness::Read, 0);
    ASSERT_TRUE(idle);
    EXPECT_FALSE(*idle);
    auto writable = wait_ready(p.a.get(), Readiness::Write, 0);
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

}  // namespace
}  // namespace quarn::platform

// The broker's socket name from the home folder, and the local-socket layer over real abstract
// sockets, or named pipes on Windows (loopback only: nothing leaves the machine, no file is created).
#include <gtest/gtest.h>

#include <regex>

#include "base/text.hpp"
#include "platform/local_socket.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/fake_broker.hpp"
#include "vek-net/src/frame.hpp"
#include "vek-net/src/transport.hpp"
#include "vek-net/tests/local_socket_names.hpp"

namespace quarn {
namespace {

// Converts hex pairs to bytes. An odd trailing digit is dropped.
std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(*hex_pair_u8(hex.substr(i, 2)));
    return out;
}

// Builds an environment in which only VEK_HOME is set, the one input these tests vary for the
// broker name.
Env home(std::string_view path) {
    Env env;
    env.set("VEK_HOME", path);
    return env;
}

TEST(BrokerName, PathHashTable) {
    struct Case {
        std::vector<std::string> spellings;
        const char* hash;
    };
    const Case cases[] = {
        {{R"(D:\nodes\lab1)", "d:/nodes/lab1", R"(D:\nodes\lab1\)", R"(D:\nodes\.\lab1)",
          R"(D:\\nodes\\lab1)"},
         "459b740d9798991d"},
        {{R"(D:\nodes\Lab1)"}, "1cbd2afcffc93540"},
        {{R"(\\?\D:\nodes\lab1)"}, "042824c5613f1df6"},
        {{R"(\\?\UNC\srv\share\x)"}, "5559d5e197be7743"},
        {{R"(\\srv\share\x)", "//srv/share/x"}, "2db90efd2cfef074"},
        {{R"(\\.\pipe\x)"}, "3f8af6c79adbe102"},
        {{R"(\\?\foo\bar)"}, "f3036700f47e350f"},
        {{"C:", R"(C:\)"}, "d146c22df299bf34"},
        {{"/tmp/vekhome", "/tmp/vekhome/", "/tmp//vekhome", "/tmp/./vekhome", "/tmp/vekhome/."},
         "cdc6e71f5566350b"},
        {{"/tmp/../tmp/vekhome"}, "f7f593dd994bf2c1"},
        {{"rel/home"}, "5651c6f5b379ba1b"},
        {{"./rel/home"}, "2e9251e3cc8afbd8"},
        {{"/"}, "bd60acb658c79e45"},
        {{"."}, "d871ac6a1fbb80e5"},
        {{".."}, "194f230b041e7602"},
        {{"nodes/lab1"}, "021c22e9bea98cf9"},
        {{"nodeslab1"}, "94cadd4ad7a31060"},
        {{"/tmp/vekhome-11"}, "06a3ba8ae202e911"},
        {{"/tmp/vekhome-1142"}, "0026e92be1f59f71"},
    };
    // "vek-daemon-broker-" is 18 characters, the hash 16, and ".sock" 5, which gives the fixed
    // length of 39 checked below.
    const std::regex name_form("^vek-daemon-broker-[0-9a-f]{16}\\.sock$");
    for (const Case& c : cases)
        for (const std::string& path : c.spellings) {
            SCOPED_TRACE(path);
            EXPECT_EQ(home_hash_hex(home(path)), c.hash);
            std::string name = broker_socket_name(home(path));
            EXPECT_EQ(name, std::string("vek-daemon-broker-") + c.hash + ".sock");
            EXPECT_EQ(name.size(), 39u);
            EXPECT_TRUE(std::regex_match(name, name_form));
        }
}

// Checks the exact bytes fed to the hash for each path. The empty path and "/" produce identical
// bytes, so they map to the same name.
TEST(BrokerName, BytesHashed) {
    struct Case {
        const char* path;
        std::string bytes;
    };
    const Case cases[] = {
        {R"(D:\nodes\lab1)", unhex("0500000000000000"
                                   "44"
                                   "6e6f646573"
                                   "6c616231"
                                   "0100000000000050")},
        {R"(\\?\D:\nodes\lab1)", unhex("0200000000000000"
                                       "44"
                                       "6e6f646573"
                                       "6c616231"
                                       "0100000000000050")},
        {R"(\\?\UNC\srv\share\x)", unhex("0100000000000000"
                                         "0300000000000000") +
                                       "srv" + unhex("0500000000000000") + "share" + "x" +
                                       unhex("0000000000000040")},
        {R"(\\srv\share\x)", unhex("0400000000000000"
                                   "0300000000000000") +
                                 "srv" + unhex("0500000000000000") + "share" + "x" +
                                 unhex("0000000000000040")},
        {"/tmp/vekhome", unhex("746d70"
                               "76656b686f6d65"
                               "01000000000000f0")},
        {"", unhex("0000000000000000")},
        {"/", unhex("0000000000000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(hex_lower(home_path_hash_bytes(c.path)), hex_lower(c.bytes));
    }
    // The worked example of the name, byte for byte.
    EXPECT_EQ(home_path_hash_bytes(R"(D:\nodes\lab1)").size(), 26u);
}

// broker_socket_name reads VEK_HOME on each call instead of remembering it, so changing the
// variable between calls changes the name.
TEST(BrokerName, FollowsTheHomeFolderOnEveryCall) {
    Env env = home("/tmp/vekhome");
    EXPECT_EQ(broker_socket_name(env), "vek-daemon-broker-cdc6e71f5566350b.sock");
    env.set("VEK_HOME", R"(D:\nodes\lab1)");
    EXPECT_EQ(broker_socket_name(env), "vek-daemon-broker-459b740d9798991d.sock");
}

using testing::fresh_socket_name;

TEST(LocalSocket, NothingListeningIsConnectionRefused) {
    auto s = connect_local(fresh_socket_name("refused"));
    ASSERT_FALSE(s);
    // Linux refuses the connection; Windows finds no pipe of that name.
    const IoErr nobody = testing::system_error(testing::Provoked::NothingListening);
    EXPECT_EQ(s.error().io_kind(), nobody.io_kind());
    EXPECT_EQ(s.error().display(), nobody.display());
}

TEST(LocalSocket, ListenConnectAcceptAndTheNameIsFreedOnClose) {
    const std::string name = fresh_socket_name("listen");
    {
        auto listener = listen_local(name);
        ASSERT_TRUE(listener) << listener.error().display();
        // While the first listener lives, a second listen on the same name fails with AddrInUse.
        auto second = listen_local(name);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().io_kind(), IoKind::AddrInUse);

        auto client = connect_local(name);
        ASSERT_TRUE(client) << client.error().display();
        auto server = listener->accept();
        ASSERT_TRUE(server) << server.error().display();
        ASSERT_TRUE(send_hello(*client, Role::Brain));
        auto hello = read_frame(*server);
        ASSERT_TRUE(hello) << hello.error().display();
        EXPECT_EQ(*hello, hello_envelope(Role::Brain));
    }
    // Once the scope closes the listener and both streams, the name is free again. That new
    // listener is a temporary destroyed at the end of its statement, so the following connect
    // finds nobody listening.
    EXPECT_TRUE(listen_local(name));
    EXPECT_FALSE(connect_local(name));
}

TEST(LocalSocket, AFullBacklogFailsAtOnceWithWouldBlock) {
    const std::string name = fresh_socket_name("backlog");
    // With a backlog of 0 and no accept, connections are attempted until one fails, up to eight.
    // The held streams keep the queue full. The failure must come back immediately as WouldBlock
    // rather than blocking.
    auto listener = platform::listen_local(name, 0);
    ASSERT_TRUE(listener);
    std::vector<LocalStream> held;
    std::optional<IoErr> failure;
    for (int i = 0; i < 8 && !failure; ++i) {
        auto c = connect_local(name);
        if (c)
            held.push_back(std::move(*c));
        else
            failure = c.error();
    }
    ASSERT_TRUE(failure) << "every connection was taken";
    EXPECT_EQ(failure->io_kind(), IoKind::WouldBlock);
}

// Wraps the two ends of a connected, unnamed stream pair as LocalStream objects.
std::pair<LocalStream, LocalStream> socket_pair() {
    auto [client, server] = testing::stream_pair();
    return {LocalStream(std::move(client)), LocalStream(std::move(server))};
}

TEST(LocalSocket, SendHelloWritesEightyNineBytesAndReadsNothing) {
    auto [brain, broker] = socket_pair();
    // The broker speaks first; the hello must leave its frame unread.
    ASSERT_TRUE(write_frame(broker, Envelope::make("hello", nullptr)));
    ASSERT_TRUE(send_hello(brain, Role::Brain));
    std::string got(89, '\0');
    ASSERT_TRUE(broker.read_exact(got.data(), got.size()));
    EXPECT_EQ(got,
              std::string("\0\0\0\x55", 4) +
                  R"({"protocol_version":1,"kind":"hello","payload":{"protocol_version":1,"role":"brain"}})");
    // The brain still has exactly the broker's encoded hello frame waiting to be read.
    EXPECT_EQ(testing::bytes_waiting(brain.fd()),
              encode_frame(Envelope::make("hello", nullptr))->size());  // untouched
    EXPECT_EQ(testing::take_available(broker.fd()), "");                // nothing more than the hello
}

TEST(LocalSocket, WritingToAPeerThatLeftIsBrokenPipeNotDeath) {
    auto [brain, broker] = socket_pair();
    { LocalStream gone = std::move(broker); }
    // Writing to the departed peer must come back as a BrokenPipe error instead of ending the
    // process. A read afterwards reports UnexpectedEof.
    auto w = send_hello(brain, Role::Brain);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().io_kind(), IoKind::BrokenPipe);
    EXPECT_EQ(w.error().display(), testing::system_error(testing::Provoked::PeerLeft).display());
    char c;
    auto r = brain.read_exact(&c, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().io_kind(), IoKind::UnexpectedEof);
}

}  // namespace
}  // namespace quarn

// The local-socket layer over Unix sockets in the abstract namespace: the name the peer sees and the
// length the namespace allows.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "vek-net/src/frame.hpp"
#include "vek-net/src/transport.hpp"
#include "vek-net/tests/local_socket_names.hpp"

namespace quarn {
namespace {

using testing::fresh_socket_name;

// The peer sees the abstract name: a NUL byte, then the name.
TEST(LocalSocket, ThePeerSeesTheAbstractName) {
    const std::string name = fresh_socket_name("abstract");
    auto listener = listen_local(name);
    ASSERT_TRUE(listener) << listener.error().display();
    auto client = connect_local(name);
    ASSERT_TRUE(client) << client.error().display();
    auto server = listener->accept();
    ASSERT_TRUE(server) << server.error().display();
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getpeername(client->fd(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string path(reinterpret_cast<const char*>(&addr) + sizeof(sa_family_t), len - sizeof(sa_family_t));
    EXPECT_EQ(path, std::string(1, '\0') + name);
}

TEST(LocalSocket, ANameTooLongIsInvalidInput) {
    auto s = connect_local(std::string(108, 'n'));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().io_kind(), IoKind::InvalidInput);
}

}  // namespace
}  // namespace quarn

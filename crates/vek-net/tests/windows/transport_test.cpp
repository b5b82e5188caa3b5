// The local-socket layer over named pipes: the name the system gives a connection.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "vek-net/src/frame.hpp"
#include "vek-net/src/transport.hpp"
#include "vek-net/tests/local_socket_names.hpp"

namespace quarn {
namespace {

using testing::fresh_socket_name;

// The connection is an instance of the pipe "\\.\pipe\{name}", which the system names "\{name}"
// inside its pipe namespace.
TEST(LocalSocket, TheConnectionIsAnInstanceOfTheNamedPipe) {
    const std::string name = fresh_socket_name("pipe");
    auto listener = listen_local(name);
    ASSERT_TRUE(listener) << listener.error().display();
    auto client = connect_local(name);
    ASSERT_TRUE(client) << client.error().display();
    auto server = listener->accept();
    ASSERT_TRUE(server) << server.error().display();
    alignas(FILE_NAME_INFO) char buf[sizeof(FILE_NAME_INFO) + 1024];
    ASSERT_TRUE(GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(_get_osfhandle(server->fd())),
                                             FileNameInfo, buf, sizeof buf));
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buf);
    EXPECT_EQ(std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t)),
              L"\\" + std::wstring(name.begin(), name.end()));
}

}  // namespace
}  // namespace quarn

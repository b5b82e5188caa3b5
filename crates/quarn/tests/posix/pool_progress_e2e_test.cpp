// pool-sweep's progress line through a pseudo-terminal on standard error, as a person running it
// would see it; and nothing extra where standard error is not a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/env.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::run_program;
using testing::TempDir;

// The master side of a new pseudo-terminal, and the path of its other side.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        if (const char* name = ::ptsname(master)) slave = name;
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    // What the terminal has been given so far (the line discipline may turn "\n" into "\r\n").
    std::string drain() const {
        std::string got;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

TEST(PoolProgress, DrawnOnATerminalAndErasedBeforeTheReport) {
    TempDir t;
    for (const char* pool : {"pools/a", "pools/b", "pools/c"}) {
        t.write(std::string(pool) + "/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
        t.write(std::string(pool) + "/data", std::string(2048, 'x'));
    }
    Env env = Env::from_process();
    auto plain = run_program(QUARN_BIN, {"pool-sweep", "--root", t / "pools"}, t.path(), env);
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");  // not a terminal: nothing extra

    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    auto shown = run_program(
        "/bin/sh", {"-c", "exec \"$0\" pool-sweep --root \"$1\" 2>\"$2\"", QUARN_BIN, t / "pools", pty.slave},
        t.path(), env);
    ASSERT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out, plain.out);  // standard output byte for byte as without a terminal
    std::string term = pty.drain();
    // The first pool is drawn at once; the line is blanked and the cursor back at its start at the end.
    const std::string first = "measuring pools: 1/3, 2 KB so far";
    EXPECT_TRUE(term.starts_with("\r" + first)) << term;
    EXPECT_TRUE(term.ends_with("\r" + std::string(first.size(), ' ') + "\r")) << term;
    EXPECT_EQ(term.find('\n'), std::string::npos) << term;
}

}  // namespace
}  // namespace quarn

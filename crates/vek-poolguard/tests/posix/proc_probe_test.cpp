// The process probes on Linux: our own process, ended and unreaped children, pid 0 and ids that must
// never turn into a process-group query; and the kernel's process status line they read.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <optional>
#include <string>

#include "base/io.hpp"
#include "base/text.hpp"
#include "platform/linux/proc_stat.hpp"
#include "platform/proc_probe.hpp"
#include "testsupport/support.hpp"

namespace quarn::platform {
namespace {

TEST(ProcProbe, StatLineParser) {
    std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 4242 19 20";
    auto got = parse_stat_line("77 (a) (b c) ) x) S 12" + tail);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (StatFields{'S', 12, 4242}));
    EXPECT_EQ(parse_stat_line("77 (no close paren S 12" + tail), std::nullopt);
    EXPECT_EQ(parse_stat_line("77 (short) S 12 1 2"), std::nullopt);
    EXPECT_EQ(parse_stat_line("77 (x) S -1" + tail), std::nullopt);
}

uint64_t own_start_ticks() {
    return parse_u64(quarn::testing::start_ticks(::getpid())).value();
}

pid_t spawn_exiting_child() {
    pid_t child = -1;
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    if (::posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
    return child;
}

TEST(ProcProbe, OwnProcessIsAliveWithItsStartTicks) {
    auto self = static_cast<Pid>(::getpid());
    auto t = process_creation_time(self);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, own_start_ticks());  // a tick count, not a wall-clock value
    EXPECT_EQ(process_liveness(self), Liveness(Alive{*t}));
    EXPECT_EQ(process_liveness(self), Liveness(Alive{*t}));  // stable between reads
    EXPECT_EQ(parent_pid(self), static_cast<Pid>(::getppid()));
    EXPECT_EQ(claim_holder_pid(), static_cast<Pid>(::getppid()));
}

TEST(ProcProbe, SnapshotStartsWithTheSyntheticIdle) {
    auto list = process_snapshot();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.front(), (ProcessEntry{0, 0}));
    auto self = static_cast<Pid>(::getpid());
    EXPECT_NE(std::find(list.begin(), list.end(), ProcessEntry{self, static_cast<Pid>(::getppid())}),
              list.end());
}

TEST(ProcProbe, EndedChildrenAreDead) {
    pid_t reaped = spawn_exiting_child();
    ASSERT_GT(reaped, 0);
    ::waitpid(reaped, nullptr, 0);
    EXPECT_EQ(process_liveness(static_cast<Pid>(reaped)), Liveness(Dead{}));

    // Exited but not yet waited for: still in /proc as a zombie, yet no longer running.
    pid_t zombie = spawn_exiting_child();
    ASSERT_GT(zombie, 0);
    std::string state;
    for (int i = 0; i < 500 && state.find(") Z") == std::string::npos; ++i) {
        ::usleep(2000);
        auto line = read_bytes("/proc/" + std::to_string(zombie) + "/stat");
        state = line ? *line : "";
    }
    EXPECT_NE(state.find(") Z"), std::string::npos);
    EXPECT_EQ(process_liveness(static_cast<Pid>(zombie)), Liveness(Dead{}));
    ::waitpid(zombie, nullptr, 0);
}

TEST(ProcProbe, PidZeroAndOutOfRangeIds) {
    EXPECT_EQ(process_liveness(0), Liveness(UnknownLiveness{}));
    EXPECT_EQ(pid_in_snapshot(0), Listed::Yes);
    EXPECT_EQ(parent_pid(0), std::nullopt);
    EXPECT_EQ(process_creation_time(0), std::nullopt);
    uint64_t pid_max = parse_u64(trim(read_bytes("/proc/sys/kernel/pid_max").value())).value();
    // Above INT_MAX a pid would reach kill() as a negative number, a process-group query (-1:
    // every process we may signal) that succeeds or says EPERM.
    for (uint64_t pid : {pid_max + 1, uint64_t{2147483648u}, uint64_t{4294967295u}}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(process_liveness(static_cast<Pid>(pid)), Liveness(Dead{}));
    }
}

}  // namespace
}  // namespace quarn::platform

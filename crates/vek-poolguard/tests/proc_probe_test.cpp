// The process probes: our own process, a running child, ended and unreaped children, pid 0, and
// ids that must never turn into a process-group query.
#include "platform/proc_probe.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <csignal>

#include "base/io.hpp"
#include "base/text.hpp"
#include "testsupport/support.hpp"

namespace quarn::platform {
namespace {

#ifdef _WIN32

// A child that runs until it is ended: the system's command shell pinging itself for a minute.
// A child that runs until it is ended: `cmd /c ping`, in a job so that ending it ends the ping too,
// and with no console at all, so that no console host outlives it holding the test's output.
struct Child {
    PROCESS_INFORMATION pi{};
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    Child() {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        wchar_t dir[MAX_PATH];
        UINT n = GetSystemDirectoryW(dir, MAX_PATH);
        std::wstring cmd = L"\"" + std::wstring(dir, n) + L"\\cmd.exe\" /c ping -n 60 127.0.0.1 >nul";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_SUSPENDED,
                            nullptr, nullptr, &si, &pi)) {
            pi = {};
            return;
        }
        AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
    }
    ~Child() {
        if (pi.hProcess) {
            TerminateJobObject(job, 1);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        CloseHandle(job);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Pid pid() const { return pi.dwProcessId; }
};

TEST(ProcProbe, OwnProcessAndItsParent) {
    const Pid self = current_pid();
    EXPECT_EQ(self, static_cast<Pid>(GetCurrentProcessId()));
    auto t = process_creation_time(self);
    ASSERT_TRUE(t);
    EXPECT_EQ(process_liveness(self), Liveness(Alive{*t}));
    EXPECT_EQ(process_liveness(self), Liveness(Alive{*t}));  // stable between reads
    auto list = process_snapshot();
    auto own = std::find_if(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.pid == self; });
    ASSERT_NE(own, list.end());
    // Under Wine a program started from the Linux side has parent 0, which is returned as it is.
    EXPECT_EQ(parent_pid(self), own->parent);
    EXPECT_EQ(claim_holder_pid(), own->parent);
}

TEST(ProcProbe, ARunningChildThenAnEndedOne) {
    Child child;
    ASSERT_NE(child.pid(), 0u) << "cannot start cmd.exe: " << GetLastError();
    auto t = process_creation_time(child.pid());
    ASSERT_TRUE(t);
    EXPECT_NE(t, process_creation_time(current_pid()));
    EXPECT_EQ(process_liveness(child.pid()), Liveness(Alive{*t}));
    EXPECT_EQ(parent_pid(child.pid()), current_pid());
    EXPECT_EQ(pid_in_snapshot(child.pid()), Listed::Yes);
    auto list = process_snapshot();
    EXPECT_NE(std::find(list.begin(), list.end(), ProcessEntry{child.pid(), current_pid()}), list.end());

    ASSERT_TRUE(TerminateJobObject(child.job, 1));
    ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, INFINITE), WAIT_OBJECT_0);
    // Ended, though our handle still keeps its id from being reused: no longer listed, so Dead.
    EXPECT_EQ(pid_in_snapshot(child.pid()), Listed::No);
    EXPECT_EQ(process_liveness(child.pid()), Liveness(Dead{}));
}

TEST(ProcProbe, PidZeroAndIdsNoProcessHas) {
    EXPECT_EQ(parent_pid(0), std::nullopt);
    EXPECT_EQ(process_creation_time(0), std::nullopt);
    for (Pid pid : {Pid{0x80000000u}, Pid{0xFFFFFFFFu}}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(process_liveness(pid), Liveness(Dead{}));
        EXPECT_EQ(parent_pid(pid), std::nullopt);
    }
    if (pid_in_snapshot(0) == Listed::No)
        GTEST_SKIP() << "the process list has no idle process (pid 0) under Wine";
    EXPECT_EQ(process_liveness(0), Liveness(UnknownLiveness{}));
}

#else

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

#endif

}  // namespace
}  // namespace quarn::platform

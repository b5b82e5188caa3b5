// The process probes on Windows: our own process, a running child and an ended one, pid 0 and ids no
// process has.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/proc_probe.hpp"

namespace quarn::platform {
namespace {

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

}  // namespace
}  // namespace quarn::platform

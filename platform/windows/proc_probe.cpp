// The process probes with the system's process calls: a Toolhelp snapshot for the list, and a
// query-limited handle for a process's parent and creation time. Every handle is closed before the
// probe returns.
#include "platform/proc_probe.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include "platform/windows/base/wide.hpp"

namespace quarn::platform {

namespace {

using win::Handle;

Handle open_process(Pid pid) {
    return Handle(pid == 0 ? nullptr : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

}  // namespace

std::optional<Pid> parent_pid(Pid pid) {
    Handle process = open_process(pid);
    if (!process) return std::nullopt;
    using Query = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query) return std::nullopt;
    // PROCESS_BASIC_INFORMATION as the system lays it out (48 bytes); the parent is its last member.
    struct BasicInformation {
        LONG exit_status;
        void* peb;
        ULONG_PTR affinity;
        LONG base_priority;
        ULONG_PTR unique_process_id;
        ULONG_PTR inherited_from_unique_process_id;
    } info{};
    static_assert(sizeof(BasicInformation) == 48);
    ULONG len = 0;
    constexpr ULONG kProcessBasicInformation = 0;
    if (query(process.get(), kProcessBasicInformation, &info, sizeof info, &len) != 0) return std::nullopt;
    return static_cast<Pid>(info.inherited_from_unique_process_id & 0xFFFFFFFFu);
}

std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> out;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // The end of the list and a failure look alike; either ends the walk.
    for (BOOL filled = Process32FirstW(snap.get(), &entry); filled;
         filled = Process32NextW(snap.get(), &entry))
        out.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    return out;
}

bool listed_though_hidden(Pid) {
    return false;  // the snapshot shows every process
}

std::optional<CreationTime> process_creation_time(Pid pid) {
    Handle process = open_process(pid);
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    return (CreationTime{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

Pid current_pid() {
    return static_cast<Pid>(GetCurrentProcessId());
}

}  // namespace quarn::platform

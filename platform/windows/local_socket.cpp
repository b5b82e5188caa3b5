// Local sockets as named pipes "\\.\pipe\{name}". Every pipe handle is opened for overlapped I/O so
// that a read, a write and a wait can each be bounded or abandoned; the calls below still behave as
// one blocking attempt each, as the callers expect of a stream.
#include "platform/local_socket.hpp"

#include <io.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>

#include "platform/windows/base/wide.hpp"

namespace quarn::platform {

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
// A send that must not wait takes at most this much when the free room cannot be asked for: a
// small write fits at once whenever the pipe has any room to speak of.
constexpr DWORD kUnknownRoomChunk = 4096;

IoResult<std::wstring> pipe_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return Err{IoErr::of_kind(IoKind::InvalidInput)};
    return L"\\\\.\\pipe\\" + win::widen(name);
}

// One event per thread for its overlapped calls: each call waits for its own completion before it
// returns, so a thread never has two of them in flight.
HANDLE thread_event() {
    struct Event {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Event() {
            if (h) CloseHandle(h);
        }
    };
    thread_local Event ev;
    return ev.h;
}

struct Overlapped : OVERLAPPED {
    Overlapped() : OVERLAPPED{} {
        hEvent = thread_event();
        ResetEvent(hEvent);
    }
};

bool is_pipe(HANDLE h) {
    return GetFileType(h) == FILE_TYPE_PIPE;
}

// The peer has gone, or this end was shut down: the end of the stream for a reader.
bool is_disconnect(DWORD e) {
    return e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED || e == ERROR_OPERATION_ABORTED;
}

// Starts an overlapped call (`started` is its return value) and waits for its end: the bytes moved,
// or the system's error.
IoResult<size_t> finish(HANDLE h, BOOL started, Overlapped& ov) {
    DWORD done = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) return Err{IoErr::last()};
    if (!GetOverlappedResult(h, &ov, &done, TRUE)) return Err{IoErr::last()};
    return static_cast<size_t>(done);
}

// The free room of the pipe's outgoing buffer; none when the system does not tell (Wine always
// answers 0).
std::optional<size_t> write_room(HANDLE h) {
    struct PipeLocalInformation {
        ULONG type, configuration, max_instances, instances, inbound_quota, read_available, outbound_quota,
            write_quota_available, state, end;
    };
    using Query = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    constexpr ULONG kFilePipeLocalInformation = 24;
    PipeLocalInformation info{};
    IO_STATUS_BLOCK status{};
    if (!query || query(h, &status, &info, sizeof info, kFilePipeLocalInformation) != 0) return std::nullopt;
    if (info.write_quota_available == 0) return std::nullopt;
    return info.write_quota_available;
}

HANDLE new_instance(const std::wstring& path, DWORD extra) {
    return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extra,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, nullptr);
}

// The pipe path of a server handle: the system names it "\{name}" inside the pipe namespace.
IoResult<std::wstring> path_of(HANDLE h) {
    alignas(FILE_NAME_INFO) char buf[sizeof(FILE_NAME_INFO) + 512 * sizeof(wchar_t)];
    if (!GetFileInformationByHandleEx(h, FileNameInfo, buf, sizeof buf)) return Err{IoErr::last()};
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buf);
    return L"\\\\.\\pipe" + std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// Waits until a client has connected to the listening instance `h`.
IoResult<Unit> await_client(HANDLE h) {
    for (;;) {
        Overlapped ov;
        BOOL started = ConnectNamedPipe(h, &ov);
        if (!started && GetLastError() == ERROR_PIPE_CONNECTED) return Unit{};
        auto done = finish(h, started, ov);
        if (done) return Unit{};
        // A client that came and left before it was taken: make the instance listen again.
        if (done.error().code != ERROR_NO_DATA) return Err{done.error()};
        DisconnectNamedPipe(h);
    }
}

IoResult<UniqueFd> duplicate(HANDLE h) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return Err{IoErr::last()};
    return win::adopt_handle(dup);
}

}  // namespace

IoResult<UniqueFd> connect_local(std::string_view name) {
    auto path = pipe_path(name);
    if (!path) return Err{path.error()};
    // Identification only: the listener may learn who we are but never act as us.
    HANDLE h = CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // Every instance is taken by a client not yet accepted: fail at once, as a full backlog
        // does, with the system's own words.
        if (e == ERROR_PIPE_BUSY)
            return Err{IoErr::make(IoKind::WouldBlock, os_error_text(static_cast<int>(e)))};
        return Err{IoErr::os(static_cast<int>(e))};
    }
    return win::adopt_handle(h);
}

IoResult<UniqueFd> listen_local(std::string_view name, int /*backlog*/) {
    auto path = pipe_path(name);
    if (!path) return Err{path.error()};
    // The first-instance flag makes a taken name fail on Windows; Wine ignores it, so a name that
    // already has a listener is also found by asking for it.
    if (WaitNamedPipeW(path->c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND)
        return Err{IoErr::os(WSAEADDRINUSE)};
    HANDLE h = new_instance(*path, FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_ACCESS_DENIED) return Err{IoErr::os(WSAEADDRINUSE)};
        return Err{IoErr::os(static_cast<int>(e))};
    }
    return win::adopt_handle(h);
}

IoResult<UniqueFd> accept_local(int listener) {
    HANDLE h = win::handle_of(listener);
    auto path = path_of(h);
    if (!path) return Err{path.error()};
    if (auto connected = await_client(h); !connected) return Err{connected.error()};
    // The next instance listens before the connected one leaves the listener, so the name never
    // goes missing for a client in between.
    HANDLE next = new_instance(*path, 0);
    if (next == INVALID_HANDLE_VALUE) return Err{IoErr::last()};
    auto next_fd = win::adopt_handle(next);
    if (!next_fd) return Err{next_fd.error()};
    auto conn = duplicate(h);
    if (!conn) return Err{conn.error()};
    // The listener's descriptor now owns the fresh instance; the connected one lives on in `conn`.
    if (_dup2(next_fd->get(), listener) != 0) return Err{IoErr::last()};
    return conn;
}

IoResult<size_t> read_some(int fd, char* buf, size_t n) {
    HANDLE h = win::handle_of(fd);
    auto len = static_cast<DWORD>(std::min<size_t>(n, MAXDWORD));
    if (!is_pipe(h)) {
        DWORD got = 0;
        if (!ReadFile(h, buf, len, &got, nullptr)) return Err{IoErr::last()};
        return static_cast<size_t>(got);
    }
    Overlapped ov;
    auto got = finish(h, ReadFile(h, buf, len, nullptr, &ov), ov);
    if (!got && is_disconnect(static_cast<DWORD>(got.error().code))) return size_t{0};
    return got;
}

IoResult<size_t> send_some(int fd, std::string_view bytes, SendWait wait) {
    HANDLE h = win::handle_of(fd);
    auto len = static_cast<DWORD>(std::min<size_t>(bytes.size(), MAXDWORD));
    if (!is_pipe(h)) {
        DWORD sent = 0;
        if (!WriteFile(h, bytes.data(), len, &sent, nullptr)) return Err{IoErr::last()};
        return static_cast<size_t>(sent);
    }
    if (wait == SendWait::No)
        len = static_cast<DWORD>(std::min<size_t>(len, write_room(h).value_or(kUnknownRoomChunk)));
    Overlapped ov;
    BOOL started = WriteFile(h, bytes.data(), len, nullptr, &ov);
    if (wait == SendWait::No && !started && GetLastError() == ERROR_IO_PENDING) {
        // No room: take the write back. What the reader took before that still counts as sent.
        CancelIoEx(h, &ov);
        DWORD done = 0;
        if (GetOverlappedResult(h, &ov, &done, TRUE) || done > 0) return static_cast<size_t>(done);
        if (GetLastError() == ERROR_OPERATION_ABORTED) return Err{IoErr::os(WSAEWOULDBLOCK)};
        return Err{IoErr::last()};
    }
    return finish(h, started, ov);
}

IoResult<bool> wait_ready(int fd, Readiness what, int timeout_ms) {
    HANDLE h = win::handle_of(fd);
    if (!is_pipe(h)) return true;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto left_ms = [&]() -> int64_t {
        if (timeout_ms < 0) return INT64_MAX;
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return std::max<int64_t>(0, timeout_ms - spent);
    };
    // The system has no readiness signal for a pipe: look, then look again after short naps that
    // grow to 10 ms, until the time-out.
    DWORD nap = 1;
    for (;;) {
        if (what == Readiness::Read) {
            DWORD avail = 0;
            if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
                DWORD e = GetLastError();
                if (is_disconnect(e)) return true;  // the read gives the end of the stream
                return Err{IoErr::os(static_cast<int>(e))};
            }
            if (avail > 0) return true;
        } else if (write_room(h)) {
            return true;
        }
        int64_t left = left_ms();
        if (left == 0) return false;
        Sleep(static_cast<DWORD>(std::min<int64_t>(nap, left)));
        nap = std::min<DWORD>(nap * 2, 10);
        // When the free room cannot be asked for, a nap that ends before the time-out says "try
        // the send": a send that must not wait then finds out, as a spurious wake-up of poll does.
        if (what == Readiness::Write && left_ms() > 0) return true;
    }
}

IoResult<UniqueFd> duplicate_stream(int fd) {
    return duplicate(win::handle_of(fd));
}

void shutdown_stream(int fd) {
    HANDLE h = win::handle_of(fd);
    // The server end can end the connection for every handle of both ends; a client end can only
    // abandon the calls under way on this handle (they end as at the end of the stream).
    DisconnectNamedPipe(h);
    CancelIoEx(h, nullptr);
}

}  // namespace quarn::platform

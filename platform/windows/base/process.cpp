// The process runner's start and wait over CreateProcessW, with captured streams read from
// overlapped pipes so that one thread can bound the reads and watch the child at once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "platform/windows/base/wide.hpp"

namespace quarn {

std::string Outcome::status_text() const {
    if (!waited()) return "wait failed: " + os_error_text(wait_errno);
    auto value = static_cast<uint32_t>(code);
    // A code with the high bit set is a status the system gave a crashed program (0xc0000005):
    // recognisable in hex, gibberish in decimal.
    if ((value & 0x80000000U) != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%#x", value);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

namespace {

using win::Handle;

bool same_name(std::string_view a, std::string_view b) {
    std::wstring wa = win::widen(a), wb = win::widen(b);
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// Variable names are case-insensitive here, so a setting replaces a variable of the same name in
// any case ("Path" by "PATH").
Env child_env(const Command& cmd, const Env& base) {
    Env env = base;
    auto drop = [&](std::string_view name) {
        std::erase_if(env.vars, [&](const auto& kv) { return same_name(kv.first, name); });
    };
    for (const auto& name : cmd.env_remove) drop(name);
    for (const auto& [k, v] : cmd.env_set) {
        drop(k);
        env.vars.emplace_back(k, v);
    }
    // A name that is empty or holds "=" past its first character cannot be written as NAME=value
    // ("=C:" is the system's own per-drive folder and goes on).
    std::erase_if(env.vars, [](const auto& kv) {
        return kv.first.empty() || kv.first.find('=', 1) != std::string::npos;
    });
    return env;
}

namespace {

// The block CreateProcessW takes: "NAME=value" strings sorted by name without regard to case,
// each ended by a NUL, and one more NUL at the end.
std::wstring env_block(const Env& env) {
    std::vector<std::pair<std::wstring, std::wstring>> vars;
    vars.reserve(env.vars.size());
    for (const auto& [k, v] : env.vars) vars.emplace_back(win::widen(k), win::widen(v));
    std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) {
        return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()), b.first.c_str(),
                                    static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& [k, v] : vars) {
        block += k;
        block += L'=';
        block += v;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// Appends `arg`, in quotes when `quote`: backslashes double only where a quote follows them, and a
// quote inside takes a backslash for the C runtime, or a second quote for cmd.exe, where each "%"
// is also followed by "%cd:~,%" (see append_batch_arg).
void append_escaped(std::wstring& line, const std::wstring& arg, bool quote, bool for_batch) {
    if (quote) line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else {
            if (c == L'"') {
                line.append(backslashes, L'\\');
                line += for_batch ? L'"' : L'\\';
            }
            backslashes = 0;
        }
        line += c;
        if (for_batch && c == L'%') line += L"%cd:~,%";
    }
    if (quote) {
        line.append(backslashes, L'\\');
        line += L'"';
    }
}

// Appends `arg` so that the C runtime's parser gives it back unchanged: quoted when empty or
// holding a space or tab.
void append_arg(std::wstring& line, const std::wstring& arg) {
    append_escaped(line, arg, arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos, false);
}

// Whether the system runs `path` as a batch file. Trailing dots and spaces are not part of a file
// name here, so "t.cmd." is t.cmd.
bool is_batch_file(std::string_view path) {
    while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.remove_suffix(1);
    if (path.size() < 4) return false;
    std::string ext = ascii_lowercase(path.substr(path.size() - 4));
    return ext == ".bat" || ext == ".cmd";
}

// Appends `arg` for cmd.exe, which reads a batch file's command line before the batch file does:
// outside quotes "&", "|", "<", ">", "(", ")" and "^" start or change a command, and "%NAME%" is
// replaced inside quotes too. So every ASCII sign but a few harmless ones (and every control
// character) puts the argument in quotes; a quote inside is doubled, which keeps cmd.exe inside
// the quotes and reads as one quote to a program the batch file passes the argument on to; and
// each "%" is followed by "%cd:~,%" (an empty part of the current folder's name), so no "%NAME%"
// is left for cmd.exe to expand. Backslashes double before a quote, as the C runtime
// reads them; an argument ending in one is quoted, so a batch file's "%~1" keeps its closing quote.
void append_batch_arg(std::wstring& line, const std::wstring& arg, bool quote) {
    constexpr std::wstring_view kHarmless = L"#$*+-./:?@\\_";
    if (arg.empty() || arg.back() == L'\\') quote = true;
    for (wchar_t c : arg) {
        bool ascii_sign = c < 0x80 && !is_ascii_alnum(c) && kHarmless.find(c) == std::wstring_view::npos;
        if (ascii_sign || (c >= 0x80 && c < 0xa0)) quote = true;
    }
    append_escaped(line, arg, quote, true);
}

// The command line that runs the batch file `script` through cmd.exe: no AutoRun commands (/d),
// command extensions on, which the "%" guard needs (/e:ON), and no delayed expansion of "!NAME!"
// (/v:OFF). cmd.exe drops the first and last quote of what follows /c, hence the outer pair. None
// when an argument holds a line break or NUL, which would end the command line early.
std::optional<std::wstring> batch_command_line(const std::string& script,
                                               const std::vector<std::string>& args) {
    std::wstring line = L"cmd.exe /e:ON /v:OFF /d /c \"";
    append_batch_arg(line, win::widen(script), true);
    for (const auto& a : args) {
        if (a.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return std::nullopt;
        line += L' ';
        append_batch_arg(line, win::widen(a), false);
    }
    line += L'"';
    return line;
}

// The system's own folder (System32); none when the system does not say.
std::optional<std::wstring> system_folder() {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    return std::wstring(sys, n);
}

std::wstring system_program(const wchar_t* name) {
    return system_folder().value_or(L"C:\\Windows\\System32") + L"\\" + name;
}

bool has_separator(std::string_view p) {
    return p.find_first_of("/\\") != std::string_view::npos;
}

std::optional<std::string_view> env_path(const Env& env) {
    for (const auto& [k, v] : env.vars) {
        if (same_name(k, "PATH")) return std::string_view(v);
    }
    return std::nullopt;
}

// The program a name runs, searched on the PATH the child gets: a name without an extension is
// looked for as an .exe, .com, .cmd and .bat in each folder in turn; one with an extension is
// also taken as it is. A name with a folder in it is used as it is.
std::optional<std::string> resolve_program(const std::string& program, const Env& env) {
    if (has_separator(program)) return program;
    if (program.empty()) return std::nullopt;
    bool has_extension = program.find('.') != std::string::npos;
    std::vector<std::string> names;
    if (has_extension) names.push_back(program);
    for (const char* ext : {".exe", ".com", ".cmd", ".bat"}) names.push_back(program + ext);

    std::string dirs;
    if (auto p = env_path(env)) {
        dirs = *p;
    } else if (auto sys = system_folder()) {
        dirs = win::narrow(*sys);
    }
    std::string_view rest = dirs;
    for (;;) {
        size_t semi = rest.find(';');
        std::string dir(rest.substr(0, semi));
        std::erase(dir, '"');
        if (!dir.empty()) {
            if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
            for (const auto& name : names) {
                if (is_file(dir + name)) return dir + name;
            }
        }
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

SECURITY_ATTRIBUTES inheritable() {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// A pipe whose read end is ours, overlapped, and whose write end the child inherits. Anonymous
// pipes cannot be overlapped, so it is a named pipe under a name no one else uses.
DWORD open_capture_pipe(Handle& read, Handle& write) {
    static std::atomic<unsigned> serial{0};
    LARGE_INTEGER tick{};
    QueryPerformanceCounter(&tick);
    std::wstring name = L"\\\\.\\pipe\\quarn-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(serial++) + L"-" + std::to_wstring(tick.QuadPart);
    HANDLE r = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                1, 65536, 65536, 0, nullptr);
    if (r == INVALID_HANDLE_VALUE) return GetLastError();
    read = Handle(r);
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE w =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) return GetLastError();
    write = Handle(w);
    return 0;
}

DWORD open_null(bool for_reading, Handle& h) {
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE n =
        CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (n == INVALID_HANDLE_VALUE) return GetLastError();
    h = Handle(n);
    return 0;
}

// An inheritable copy of one of our standard handles (ours may not be inheritable); none when we
// have no such stream.
DWORD inherit_std(DWORD which, Handle& h) {
    HANDLE ours = GetStdHandle(which);
    if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return 0;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        return 0;  // not a handle that can be passed on (a detached console): the child has none
    h = Handle(copy);
    return 0;
}

// One captured stream being read with overlapped reads.
struct Reader {
    HANDLE pipe;
    std::string* sink;
    size_t limit;
    Handle event;
    OVERLAPPED ov{};
    std::vector<char> buf = std::vector<char>(65536);
    bool open = true;

    // Starts the next read; false once the stream has ended or failed.
    bool start() {
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
        if (ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov)) return true;
        if (GetLastError() == ERROR_IO_PENDING) return true;
        open = false;
        return false;
    }
    // Takes the finished read's bytes (none for a writer's empty write); false at the end of the stream.
    bool finish() {
        DWORD got = 0;
        if (!GetOverlappedResult(pipe, &ov, &got, FALSE)) {
            open = false;
            return false;
        }
        sink->append(buf.data(), got);
        return true;
    }
    // Gives up a read still in flight: the buffer stays ours until the system lets it go.
    void cancel() {
        if (!open) return;
        DWORD got = 0;
        if (CancelIoEx(pipe, &ov) || GetLastError() != ERROR_NOT_FOUND)
            GetOverlappedResult(pipe, &ov, &got, TRUE);
        open = false;
    }
};

// Reads the captured pipes until they close, or until `after_exit` has passed since the child
// exited. Returns the limit of a stream that passed it (reading stops there).
std::optional<size_t> drain(HANDLE process, std::vector<Reader>& readers,
                            std::chrono::milliseconds after_exit) {
    using Clock = std::chrono::steady_clock;
    for (Reader& r : readers) r.start();
    std::optional<Clock::time_point> give_up;
    std::optional<size_t> overflow;
    for (;;) {
        std::vector<HANDLE> waits;
        std::vector<Reader*> owners;
        for (Reader& r : readers) {
            if (!r.open) continue;
            waits.push_back(r.event.get());
            owners.push_back(&r);
        }
        if (waits.empty()) break;
        DWORD timeout = INFINITE;
        if (!give_up) {
            waits.push_back(process);
        } else {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*give_up - Clock::now());
            if (left.count() <= 0) break;
            timeout = static_cast<DWORD>(left.count());
        }
        DWORD w = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
        if (w == WAIT_TIMEOUT) break;
        if (w < WAIT_OBJECT_0 || w >= WAIT_OBJECT_0 + waits.size()) break;
        size_t i = w - WAIT_OBJECT_0;
        if (i == owners.size()) {
            give_up = Clock::now() + after_exit;
            continue;
        }
        Reader& r = *owners[i];
        if (!r.finish()) continue;
        if (r.sink->size() > r.limit) {
            overflow = r.limit;
            break;
        }
        r.start();
    }
    for (Reader& r : readers) r.cancel();
    return overflow;
}

// The attribute list that limits what the child inherits to its three standard handles, so that
// pipes another thread is setting up at the same time never leak into this child.
struct HandleList {
    std::vector<char> storage;
    std::vector<HANDLE> handles;
    bool ready = false;
    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    }
    bool set(std::vector<HANDLE> hs) {
        handles = std::move(hs);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return false;
        ready = true;
        if (handles.empty()) return true;
        return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~HandleList() {
        if (ready) DeleteProcThreadAttributeList(list());
    }
};

}  // namespace

Outcome start_and_wait(const Command& cmd, const Env& env) {
    Outcome o;
    // argv[0] is read up to the closing quote with no escapes: a quote cannot be in the name.
    if (cmd.program.find('"') != std::string::npos) {
        o.start_errno = ERROR_INVALID_PARAMETER;
        return o;
    }

    auto resolved = resolve_program(cmd.program, env);
    if (!resolved) {
        o.start_errno = ERROR_FILE_NOT_FOUND;
        return o;
    }

    std::wstring app, line;
    if (is_batch_file(*resolved)) {
        auto batch = batch_command_line(*resolved, cmd.args);
        if (!batch) {
            o.start_errno = os_code_of(IoKind::InvalidInput);
            o.start_refusal = "batch file arguments are invalid";
            return o;
        }
        app = system_program(L"cmd.exe");
        line = std::move(*batch);
    } else {
        if (args_hold_nul(cmd)) {
            o.start_errno = ERROR_INVALID_PARAMETER;
            return o;
        }
        line = L"\"" + win::widen(cmd.program) + L"\"";
        for (const auto& a : cmd.args) {
            line += L' ';
            append_arg(line, win::widen(a));
        }
        app = *win::wide_path(*resolved);
    }

    Handle child_in, child_out, child_err;
    Handle out_read, err_read;
    auto wire = [&](Stdio how, DWORD which, Handle& child, Handle& ours) -> DWORD {
        switch (how) {
            case Stdio::Inherit:
                return inherit_std(which, child);
            case Stdio::Null:
                return open_null(which == STD_INPUT_HANDLE, child);
            case Stdio::Capture:
                return open_capture_pipe(ours, child);
        }
        return ERROR_INVALID_PARAMETER;
    };
    Handle unused;
    DWORD setup = wire(cmd.in == Stdio::Capture ? Stdio::Null : cmd.in, STD_INPUT_HANDLE, child_in, unused);
    if (setup == 0) setup = wire(cmd.out, STD_OUTPUT_HANDLE, child_out, out_read);
    if (setup == 0) setup = wire(cmd.err, STD_ERROR_HANDLE, child_err, err_read);
    HandleList inherit;
    if (setup == 0) {
        std::vector<HANDLE> hs;
        for (HANDLE h : {child_in.get(), child_out.get(), child_err.get()}) {
            if (h && std::find(hs.begin(), hs.end(), h) == hs.end()) hs.push_back(h);
        }
        if (!inherit.set(std::move(hs))) setup = GetLastError();
    }
    std::optional<std::wstring> cwd;
    if (setup == 0 && cmd.cwd) {
        auto w = win::wide_path(*cmd.cwd);
        if (w)
            cwd = *w;
        else
            setup = static_cast<DWORD>(w.error().code);
    }
    if (setup != 0) {
        o.start_errno = static_cast<int>(setup);
        return o;
    }

    std::wstring block = env_block(env);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in.get();
    si.StartupInfo.hStdOutput = child_out.get();
    si.StartupInfo.hStdError = child_err.get();
    si.lpAttributeList = inherit.list();

    flush_before_child();

    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                                  cwd ? cwd->c_str() : nullptr, &si.StartupInfo, &pi);
    DWORD start_error = started ? 0 : GetLastError();
    // Only the child holds the write ends now, so the reads end when it (and what it left) closes them.
    child_in = Handle();
    child_out = Handle();
    child_err = Handle();
    if (!started) {
        o.start_errno = static_cast<int>(start_error);
        return o;
    }
    Handle process(pi.hProcess), thread(pi.hThread);

    std::vector<Reader> readers;
    readers.reserve(2);
    for (auto [pipe, sink, limit] : {std::tuple{out_read.get(), &o.out, cmd.out_limit},
                                     std::tuple{err_read.get(), &o.err, cmd.err_limit}}) {
        if (!pipe) continue;
        readers.push_back(Reader{pipe, sink, limit, Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr))});
    }
    if (!readers.empty()) {
        o.capture_overflow = drain(process.get(), readers, cmd.drain_after_exit);
        if (o.capture_overflow) TerminateProcess(process.get(), 1);
    }

    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
        o.wait_errno = static_cast<int>(GetLastError());
        return o;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        o.wait_errno = static_cast<int>(GetLastError());
        return o;
    }
    o.exited = true;
    o.code = static_cast<int>(code);
    return o;
}

}  // namespace quarn

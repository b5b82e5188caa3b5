#include "platform/proc_probe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "base/io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace quarn::platform {

namespace {

std::optional<uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.front() == '+') return std::nullopt;
    return parse_u64(s);
}

std::optional<StatFields> read_stat(Pid pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // One read: the kernel produces the line whole, and it is far below this size even with the
    // longest command name.
    char buf[4096];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    return parse_stat_line(std::string_view(buf, static_cast<size_t>(n)));
}

bool is_gone(char state) {
    return state == 'Z' || state == 'X';
}

}  // namespace

std::optional<Pid> parent_pid(Pid pid) {
    if (pid == 0) return std::nullopt;
    auto st = read_stat(pid);
    if (!st) return std::nullopt;
    return st->parent;
}

std::vector<ProcessEntry> process_snapshot() {
    std::vector<ProcessEntry> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) return out;
    // Only numeric names: those are the processes (thread-group leaders); threads live below them.
    while (dirent* ent = ::readdir(dir.get())) {
        auto pid = decimal(ent->d_name);
        if (!pid || *pid == 0 || *pid > UINT32_MAX) continue;
        auto st = read_stat(static_cast<Pid>(*pid));
        if (!st || is_gone(st->state)) continue;
        if (out.empty()) out.push_back({0, 0});
        out.push_back({static_cast<Pid>(*pid), st->parent});
    }
    return out;
}

bool listed_though_hidden(Pid pid) {
    // kill() with 0 or a negative value asks about process groups, never one process: only a
    // real positive pid may reach it.
    if (pid == 0 || pid > static_cast<Pid>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == EPERM;
}

std::optional<CreationTime> process_creation_time(Pid pid) {
    if (pid == 0) return std::nullopt;
    auto st = read_stat(pid);
    if (!st) return std::nullopt;
    return st->start_ticks;
}

Pid current_pid() {
    return static_cast<Pid>(::getpid());
}

}  // namespace quarn::platform

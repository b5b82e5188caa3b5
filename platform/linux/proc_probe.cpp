#include "platform/proc_probe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "platform/linux/proc_stat.hpp"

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
    auto n = read_fd_some(fd.get(), buf, sizeof buf);
    if (!n || *n == 0) return std::nullopt;
    return parse_stat_line(std::string_view(buf, *n));
}

bool is_gone(char state) {
    return state == 'Z' || state == 'X';
}

}  // namespace

std::optional<StatFields> parse_stat_line(std::string_view line) {
    size_t close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = line.substr(close + 1);
    // Tokens after the name: field 3 (state) first, field 4 (parent), ..., field 22 (start time).
    size_t i = 0;
    while (fields.size() < 20) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
        if (i == rest.size()) break;
        size_t end = i;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n') ++end;
        fields.push_back(rest.substr(i, end - i));
        i = end;
    }
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto parent = decimal(fields[1]);
    auto start = decimal(fields[19]);
    if (!parent || *parent > UINT32_MAX || !start) return std::nullopt;
    return StatFields{fields[0][0], static_cast<Pid>(*parent), *start};
}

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

// The process runner's start and wait over posix_spawn, pipes and poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/io.hpp"
#include "base/process.hpp"
#include "base/unique_fd.hpp"

namespace quarn {

std::string Outcome::status_text() const {
    if (!waited()) return "wait failed: " + os_error_text(wait_errno);
    if (exited) return "exit code: " + std::to_string(code);
    std::string t = "signal: " + std::to_string(signal);
    if (const char* abbrev = sigabbrev_np(signal)) {
        t += " (SIG";
        t += abbrev;
        t += ')';
    }
    return t;
}

namespace {

// execvp's search over the PATH the child will get: EACCES when a candidate exists but cannot
// be run, else ENOENT.
int resolve_program(const std::string& program, const Env& env, std::string& resolved) {
    if (program.find('/') != std::string::npos) {
        resolved = program;
        return 0;
    }
    if (program.empty()) return ENOENT;
    auto path = env.get("PATH");
    std::string_view dirs = path ? *path : std::string_view("/bin:/usr/bin");
    int err = ENOENT;
    for (;;) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) {
                resolved = candidate;
                return 0;
            }
            err = EACCES;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return err;
}

struct Pipe {
    UniqueFd read, write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// True once the child has exited (it is not reaped, so the final wait still sees its status).
bool child_has_exited(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid == pid;
}

// One captured pipe and where its bytes go, up to `limit`.
struct Capture {
    Pipe* pipe;
    std::string* sink;
    size_t limit;
};

// Reads the captured pipes until they close, or until `after_exit` has passed since the child
// exited (it is looked at between reads). Returns the limit of a stream that passed it (reading
// stops there).
std::optional<size_t> drain(pid_t pid, const std::vector<Capture>& captures,
                            std::chrono::milliseconds after_exit) {
    using Clock = std::chrono::steady_clock;
    std::vector<pollfd> fds(captures.size());
    for (size_t i = 0; i < captures.size(); ++i) fds[i] = {captures[i].pipe->read.get(), POLLIN, 0};
    size_t open = fds.size();
    std::optional<Clock::time_point> give_up;
    std::vector<char> buf(65536);
    while (open > 0) {
        if (!give_up && child_has_exited(pid)) give_up = Clock::now() + after_exit;
        // Without an exit seen yet, looked at again soon: the exit is noticed between reads, not
        // signalled.
        int timeout = 20;
        if (give_up) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*give_up - Clock::now());
            if (left.count() <= 0) break;
            timeout = static_cast<int>(left.count());
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& sink = *captures[i].sink;
            sink.append(buf.data(), static_cast<size_t>(got));
            if (sink.size() > captures[i].limit) return captures[i].limit;
        }
    }
    return std::nullopt;
}

}  // namespace

Env child_env(const Command& cmd, const Env& base_env) {
    Env env = base_env;
    for (const auto& name : cmd.env_remove) env.remove(name);
    for (const auto& [k, v] : cmd.env_set) env.set(k, v);
    // A name that is empty or holds "=" cannot be written as NAME=value; a child could not see it
    // under its name anyway, so it is left out rather than failing every start.
    std::erase_if(env.vars,
                  [](const auto& kv) { return kv.first.empty() || kv.first.find('=') != std::string::npos; });
    return env;
}

Outcome start_and_wait(const Command& cmd, const Env& env) {
    Outcome o;
    if (args_hold_nul(cmd)) {
        o.start_errno = EINVAL;
        return o;
    }

    std::string resolved;
    if (int e = resolve_program(cmd.program, env, resolved)) {
        o.start_errno = e;
        return o;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    struct Cleanup {
        posix_spawn_file_actions_t* fa;
        posix_spawnattr_t* attr;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(fa);
            posix_spawnattr_destroy(attr);
        }
    } cleanup{&fa, &attr};

    // Only SIGPIPE, which this process ignores for itself, gets its default back; every other
    // disposition the child inherits is the caller's choice (nohup's ignored SIGHUP, a background
    // job's ignored SIGINT and SIGQUIT) and is kept. The mask starts empty.
    sigset_t pipe_only, none;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Each file action reports its own error; errno is not set by them.
    Pipe out_pipe, err_pipe;
    auto wire = [&](Stdio how, int target, Pipe& pipe) -> int {
        switch (how) {
            case Stdio::Inherit:
                return 0;
            case Stdio::Null:
                return posix_spawn_file_actions_addopen(&fa, target, "/dev/null",
                                                        target == 0 ? O_RDONLY : O_WRONLY, 0);
            case Stdio::Capture:
                if (!pipe.open()) return errno ? errno : EMFILE;
                return posix_spawn_file_actions_adddup2(&fa, pipe.write.get(), target);
        }
        return EINVAL;
    };
    Pipe unused;
    int setup = wire(cmd.in == Stdio::Capture ? Stdio::Null : cmd.in, 0, unused);
    if (setup == 0) setup = wire(cmd.out, 1, out_pipe);
    if (setup == 0) setup = wire(cmd.err, 2, err_pipe);
    if (setup == 0 && cmd.cwd) setup = posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());
    if (setup != 0) {
        o.start_errno = setup;
        return o;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(cmd.program.c_str()));
    for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = env.to_strings();
    std::vector<char*> envp;
    envp.reserve(env_strings.size() + 1);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    flush_before_child();

    pid_t pid = 0;
    int rc = posix_spawn(&pid, resolved.c_str(), &fa, &attr, argv.data(), envp.data());
    out_pipe.write.reset();
    err_pipe.write.reset();
    if (rc != 0) {
        o.start_errno = rc;
        return o;
    }

    std::vector<Capture> captures;
    if (cmd.out == Stdio::Capture) captures.push_back({&out_pipe, &o.out, cmd.out_limit});
    if (cmd.err == Stdio::Capture) captures.push_back({&err_pipe, &o.err, cmd.err_limit});
    if (!captures.empty()) {
        o.capture_overflow = drain(pid, captures, cmd.drain_after_exit);
        if (o.capture_overflow) ::kill(pid, SIGKILL);
    }

    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            // No status to report (SIGCHLD ignored, say): an error of its own, never an exit code.
            o.wait_errno = errno;
            return o;
        }
    }
    if (WIFEXITED(st)) {
        o.exited = true;
        o.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        o.signal = WTERMSIG(st);
    }
    return o;
}

}  // namespace quarn

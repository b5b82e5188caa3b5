#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace quarn {

std::optional<int> Outcome::exit_code() const {
    if (!started() || !exited) return std::nullopt;
    return code;
}

std::string Outcome::status_text() const {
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

bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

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

void drain(Pipe* out_pipe, std::string* out, Pipe* err_pipe, std::string* err) {
    pollfd fds[2];
    std::string* sinks[2];
    nfds_t n = 0;
    if (out_pipe) {
        fds[n] = {out_pipe->read.get(), POLLIN, 0};
        sinks[n++] = out;
    }
    if (err_pipe) {
        fds[n] = {err_pipe->read.get(), POLLIN, 0};
        sinks[n++] = err;
    }
    nfds_t open = n;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buf, static_cast<size_t>(got));
            }
        }
    }
}

}  // namespace

Outcome run(const Command& cmd, const Env& base_env) {
    Outcome o;
    Env env = base_env;
    for (const auto& name : cmd.env_remove) env.remove(name);
    for (const auto& [k, v] : cmd.env_set) env.set(k, v);

    bool bad = has_nul(cmd.program) || (cmd.cwd && has_nul(*cmd.cwd));
    for (const auto& a : cmd.args) bad = bad || has_nul(a);
    for (const auto& [k, v] : env.vars)
        bad = bad || has_nul(k) || has_nul(v) || k.find('=') != std::string::npos;
    if (bad) {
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

    // The child starts with default dispositions and an empty mask: an ignored SIGPIPE must not leak.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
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
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The child writes to the same streams: what we printed must come first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, resolved.c_str(), &fa, &attr, argv.data(), envp.data());
    out_pipe.write.reset();
    err_pipe.write.reset();
    if (rc != 0) {
        o.start_errno = rc;
        return o;
    }

    bool cap_out = cmd.out == Stdio::Capture, cap_err = cmd.err == Stdio::Capture;
    if (cap_out || cap_err)
        drain(cap_out ? &out_pipe : nullptr, &o.out, cap_err ? &err_pipe : nullptr, &o.err);

    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            o.exited = true;
            o.code = 127;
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

Outcome status(Command cmd, const Env& env) {
    cmd.in = cmd.out = cmd.err = Stdio::Inherit;
    return run(cmd, env);
}

Outcome output(Command cmd, const Env& env) {
    cmd.in = Stdio::Null;
    cmd.out = cmd.err = Stdio::Capture;
    return run(cmd, env);
}

std::string command_debug(const Command& cmd) {
    std::string t = debug_quote(cmd.program);
    for (const auto& a : cmd.args) {
        t += ' ';
        t += debug_quote(a);
    }
    return t;
}

}  // namespace quarn

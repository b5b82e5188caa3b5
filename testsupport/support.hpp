// Test support: temporary folders, an in-process context, fake programs, the real binary.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"

namespace quarn::testing {

// A private folder, removed when the test passed and kept (and printed) when it failed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const;
    // Writes a file below the folder, creating its parents.
    std::string write(std::string_view rel, std::string_view content) const;

  private:
    std::string path_;
};

// Fake programs: sh scripts in a folder that goes first on PATH.
class FakeBin {
  public:
    explicit FakeBin(std::string dir);
    const std::string& dir() const { return dir_; }
    // Writes `name` with "#!/bin/sh\n" + body, mode 0755.
    std::string add(std::string_view name, std::string_view body) const;
    // A script that logs each call's arguments, one per line after a "--- call" line, to <dir>/<name>.log,
    // then runs `then` (default: exit 0).
    std::string add_logger(std::string_view name, std::string_view then = "exit 0") const;
    std::string log(std::string_view name) const;
    // "<dir>:/usr/bin:/bin" ("<dir>;C:\\windows\\system32;C:\\windows" on Windows)
    std::string path_value() const;

  private:
    std::string dir_;
};

// Empty where tests can start POSIX programs (sh scripts, git, python3); on Windows, why they cannot.
extern const std::string_view kNoPosixPrograms;

struct RunResult {
    std::string out, err;
    int code = -1;
};

// Runs a program directly (no shell) with exactly `env`, from `cwd`.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const Env& env);

// How long run_bounded lets a program run: far beyond any run of these tests, even under a
// sanitizer on a loaded machine, and still an end to a run that hangs.
inline constexpr int kRunBoundSeconds = 120;
// As run_program, under timeout(1): a run still going after kRunBoundSeconds is killed and ends
// with exit code 124, so a test of a hang fails instead of waiting for ever. `timeout` is looked up
// on the PATH of `env`. On Windows the run is unbounded: no timeout(1) starts under Wine.
RunResult run_bounded(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const Env& env);

// A clean environment for the binary: PATH, HOME and TMPDIR only.
Env clean_env(const std::string& path, const std::string& home, const std::string& tmp);

std::string read_file(const std::string& path);

// A system error's text where the systems differ: `posix`, the Linux text byte for byte, on Linux;
// on Windows that of the system's own code `windows_code`, as IoErr displays it (os_text) or shows
// it in its debug form (os_debug).
std::string os_text(std::string_view posix, int windows_code);
std::string os_debug(std::string_view posix, int windows_code);
// The Windows codes those expectations name: a missing file, a missing folder on its path, and
// access denied (also what opening a folder as a file gives).
inline constexpr int kWinFileNotFound = 2;
inline constexpr int kWinPathNotFound = 3;
inline constexpr int kWinAccessDenied = 5;

// An anonymous pipe as two descriptors (read end, write end), in binary mode on Windows.
bool make_pipe(int fds[2]);

// `path` with each "/" turned into this system's separator ("\\" on Windows, unchanged on Linux): paths
// in expectations that the program builds with its own joins.
std::string native(std::string_view path);

// Field 22 of /proc/<pid>/stat (start ticks since boot), read here without the probes' parser:
// after the last ")", the twentieth token. An oracle for the creation times the probes report.
std::string start_ticks(long pid);

// The real cargo binary for the tests that run it (Linux only): QUARN_REAL_CARGO when set, else the
// first cargo on PATH, a rustup proxy resolved to its toolchain's cargo so that a run with a private
// CARGO_HOME needs nothing from the user's home folder; empty when there is none.
std::string find_real_cargo();

// Removes and re-creates a folder (the fixture work tree of the test build, for example).
void reset_dir(const std::string& path);

// A git repository in a temporary folder, with an environment isolated from the user's config.
class GitRepo {
  public:
    explicit GitRepo(std::string dir);
    const std::string& dir() const { return dir_; }
    const Env& env() const { return env_; }
    // Runs git with `args` in the repository; throws when it fails. Returns stdout.
    std::string git(const std::vector<std::string>& args) const;
    // Writes a file (creating parents), stages and commits it; returns the new commit id.
    std::string commit_file(std::string_view rel, std::string_view content, std::string_view message) const;

  private:
    std::string dir_;
    Env env_;
};

}  // namespace quarn::testing

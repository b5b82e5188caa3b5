/*
 * Provides the shared test helpers: temporary folders, sh fake programs that can log their calls,
 * child-process runs with a chosen environment, per-system error texts and paths, and throwaway
 * git repositories. Most helpers throw std::runtime_error when a step they depend on fails.
 * Creating a folder is the exception: those results are ignored, and a later write reports the
 * failure instead. TempDir asks gtest whether the current test failed before it decides to remove
 * its folder.
 */
#include "testsupport/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace quarn::testing {

// Outside a running test, current_test_info is null and the folder is removed. Removal errors are
// ignored.
TempDir::~TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info && info->result()->Failed()) {
        std::fprintf(stderr, "kept test folder: %s\n", path_.c_str());
        return;
    }
    (void)remove_dir_all(path_);
}

std::string TempDir::operator/(std::string_view rel) const {
    return join(path_, rel);
}

std::string TempDir::write(std::string_view rel, std::string_view content) const {
    std::string p = *this / rel;
    // A failure to create the parent folders is ignored here; the write below then fails and
    // throws.
    if (auto up = parent(p)) (void)create_dir_all(*up);
    if (!write_whole(p, content)) throw std::runtime_error("cannot write " + p);
    return p;
}

FakeBin::FakeBin(std::string dir) : dir_(std::move(dir)) {
    (void)create_dir_all(dir_);
}

std::string FakeBin::add(std::string_view name, std::string_view body) const {
    std::string p = join(dir_, name);
    std::string text = "#!/bin/sh\n";
    text += body;
    text += '\n';
    if (!write_whole(p, text)) throw std::runtime_error("cannot write " + p);
    // Mode 0755 lets the script be started directly through its shebang line.
    std::filesystem::permissions(p, std::filesystem::perms(0755));
    return p;
}

std::string FakeBin::add_logger(std::string_view name, std::string_view then) const {
    std::string log = join(dir_, std::string(name) + ".log");
    // Each call appends "--- call" and then one argument per line, so `tool a "b c"` logs "---
    // call\na\nb c\n". The log path is single-quoted into the script.
    std::string body =
        "{ echo '--- call'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + log + "'\n";
    body += then;
    return add(name, body);
}

std::string FakeBin::log(std::string_view name) const {
    auto r = read_bytes(join(dir_, std::string(name) + ".log"));
    // A program that was never called has no log, which gives an empty string.
    return r ? *r : std::string();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const Env& env) {
    Command cmd(program, args);
    cmd.cwd = cwd;
    Outcome o = output(cmd, env);
    RunResult r{std::move(o.out), std::move(o.err), -1};
    if (!o.started()) throw std::runtime_error("cannot start " + program + ": " + o.start_error().display());
    // A run killed by a signal gets 128 plus the signal number, so SIGKILL (9) gives 137.
    r.code = o.exited ? o.code : 128 + o.signal;
    return r;
}

Env clean_env(const std::string& path, const std::string& home, const std::string& tmp) {
    // LC_ALL is fixed so that the texts of programs the binary starts do not depend on the
    // machine's locale.
    return Env::from({{"PATH", path}, {"HOME", home}, {"TMPDIR", tmp}, {"LC_ALL", "C.UTF-8"}});
}

std::string read_file(const std::string& path) {
    auto r = read_bytes(path);
    if (!r) throw std::runtime_error("cannot read " + path + ": " + r.error().display());
    return *r;
}

std::string os_text(std::string_view posix, int windows_code) {
    return kNativePathStyle == PathStyle::Windows ? IoErr::os(windows_code).display() : std::string(posix);
}

std::string os_debug(std::string_view posix, int windows_code) {
    return kNativePathStyle == PathStyle::Windows ? IoErr::os(windows_code).debug() : std::string(posix);
}

std::string native(std::string_view path) {
    std::string out(path);
    // On Linux the path is returned unchanged.
    if (kNativePathStyle == PathStyle::Windows) std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

void reset_dir(const std::string& path) {
    // A failed removal is ignored; only a failure to create the folder throws.
    if (exists(path)) (void)remove_dir_all(path);
    if (!create_dir_all(path)) throw std::runtime_error("cannot create " + path);
}

GitRepo::GitRepo(std::string dir) : dir_(std::move(dir)) {
    (void)create_dir_all(dir_);
    // Disables the system and global git config, stops repository discovery at the folder's parent
    // so that no enclosing repository is found, and fixes author, committer and their times so
    // that commit ids come out the same on every run.
    env_ = Env::from({{"PATH", "/usr/bin:/bin"},
                      {"HOME", dir_},
                      {"GIT_CONFIG_NOSYSTEM", "1"},
                      {"GIT_CONFIG_GLOBAL", "/dev/null"},
                      {"GIT_CEILING_DIRECTORIES", parent(dir_).value_or("/")},
                      {"GIT_AUTHOR_NAME", "Test Author"},
                      {"GIT_AUTHOR_EMAIL", "author@example.invalid"},
                      {"GIT_AUTHOR_DATE", "2026-01-01T00:00:00Z"},
                      {"GIT_COMMITTER_NAME", "Test Committer"},
                      {"GIT_COMMITTER_EMAIL", "committer@example.invalid"},
                      {"GIT_COMMITTER_DATE", "2026-01-01T00:00:00Z"}});
    git({"init", "-q", "-b", "main"});
}

std::string GitRepo::git(const std::vector<std::string>& args) const {
    Command c("git", args);
    c.cwd = dir_;
    Outcome o = output(c, env_);
    // The exception names the full command and git's stderr.
    if (!o.success()) throw std::runtime_error("git failed: " + command_debug(c) + ": " + o.err);
    return o.out;
}

std::string start_ticks(long pid) {
    // The last ")" is used because the command name inside the parentheses may itself hold spaces
    // or parentheses. Tokens after it start at field 3, so index 19 is field 22. value() throws
    // when the process has gone.
    std::string line = read_bytes("/proc/" + std::to_string(pid) + "/stat").value();
    auto tokens = split_whitespace(std::string_view(line).substr(line.rfind(')') + 1));
    return std::string(tokens.at(19));
}

std::string GitRepo::commit_file(std::string_view rel, std::string_view content,
                                 std::string_view message) const {
    std::string p = join(dir_, rel);
    if (auto up = parent(p)) (void)create_dir_all(*up);
    if (!write_whole(p, content)) throw std::runtime_error("cannot write " + p);
    git({"add", "--", std::string(rel)});
    git({"commit", "-q", "-m", std::string(message)});
    // rev-parse prints the id with a line end, which the loop below strips.
    std::string id = git({"rev-parse", "HEAD"});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
}

}  // namespace quarn::testing

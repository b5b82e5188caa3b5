// The halves of the test helpers that differ per system: Windows, as the tests run it under Wine.
#include "testsupport/support.hpp"

#include <fcntl.h>
#include <io.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace quarn::testing {

const std::string_view kNoPosixPrograms =
    "git, sh and python3 here are Linux programs, which a Windows program cannot start under Wine";

TempDir::TempDir() {
    // No mkdtemp: a random name that the creation itself must make (an existing one is retried).
    std::random_device rd;
    std::string base = std::filesystem::temp_directory_path().string();
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    for (int attempt = 0; path_.empty(); ++attempt) {
        if (attempt == 100) throw std::runtime_error("cannot create a test folder in " + base);
        std::string candidate = base + "\\quarn-test-" + std::to_string(rd()) + std::to_string(rd());
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
}

std::string FakeBin::path_value() const {
    return dir_ + ";C:\\windows\\system32;C:\\windows";
}

RunResult run_bounded(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const Env& env) {
    // No timeout(1) to start under Wine: the run is unbounded there.
    return run_program(program, args, cwd, env);
}

bool make_pipe(int fds[2]) {
    return ::_pipe(fds, 4096, _O_BINARY) == 0;
}

}  // namespace quarn::testing

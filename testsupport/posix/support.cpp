// The halves of the test helpers that differ per system: Linux.
#include "testsupport/support.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace quarn::testing {

const std::string_view kNoPosixPrograms = {};

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quarn-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

std::string FakeBin::path_value() const {
    return dir_ + ":/usr/bin:/bin";
}

RunResult run_bounded(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const Env& env) {
    std::vector<std::string> all = {"-k", "10", std::to_string(kRunBoundSeconds), program};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("timeout", all, cwd, env);
}

bool make_pipe(int fds[2]) {
    return ::pipe(fds) == 0;
}

}  // namespace quarn::testing

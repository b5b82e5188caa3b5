// The halves of the test helpers that differ per system: Linux.
#include "testsupport/support.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "base/process.hpp"
#include "base/text.hpp"

namespace quarn::testing {

// Empty here, so tests that start POSIX programs run.
const std::string_view kNoPosixPrograms = {};

// Uses TMPDIR when it is set and non-empty, else /tmp. mkdtemp rewrites the XXXXXX in place, which
// is why it gets the string's own buffer.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quarn-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

std::string FakeBin::path_value() const {
    return dir_ + ":/usr/bin:/bin";
}

// The first PATH entry that holds an executable cargo wins. The rustup beside it is asked which
// cargo it runs, and the candidate itself is the answer when rustup fails or prints nothing.
std::string find_real_cargo() {
    Env env = Env::from_process();
    if (auto given = env.get("QUARN_REAL_CARGO"); given && !given->empty()) return std::string(*given);
    std::string_view dirs = env.get("PATH").value_or("");
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string cand = dir + "/cargo";
        if (::access(cand.c_str(), X_OK) == 0) {
            Outcome which = output(Command(dir + "/rustup", {"which", "cargo"}), env);
            std::string resolved(trim(which.out));
            return which.success() && !resolved.empty() ? resolved : cand;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return "";
}

// Builds "timeout -k 10 120 <program> <args>": the program is signalled after 120 seconds and
// killed 10 seconds later if still running.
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

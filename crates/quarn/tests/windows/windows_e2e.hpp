// What the Windows end-to-end tests share: the environment a Windows program needs, with private
// temporary and per-user data folders, and a run of the real binary.
#pragma once

#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"

namespace quarn::windows_e2e {

// The test's own environment (the system's variables a Windows program needs), with a private
// temporary folder and per-user data folder, and no VEK_HOME.
inline Env windows_env(const testing::TempDir& t) {
    Env e = Env::from_process();
    e.remove("VEK_HOME");
    e.set("TMP", t / "tmp");
    e.set("TEMP", t / "tmp");
    e.set("LOCALAPPDATA", t / "appdata");
    (void)create_dir_all(t / "tmp");
    (void)create_dir_all(t / "appdata");
    return e;
}

inline testing::RunResult quarn(const std::string& bin, const std::vector<std::string>& args,
                                const std::string& cwd, const Env& env) {
    return testing::run_program(bin, args, cwd, env);
}

}  // namespace quarn::windows_e2e

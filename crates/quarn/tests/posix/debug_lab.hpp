// A lab for the debug commands through the test build: a private folder holding a node's home and
// one artifact to stage, and a clean environment carrying the debug release seed. Making a lab
// empties the fixture work tree, so labs never run side by side.
#pragma once

#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"

namespace quarn::debug_lab {

inline const std::string kSeedHex(64, '7');

struct Lab {
    testing::TempDir t;
    std::string home = t / "home";
    Env env;

    Lab() {
        testing::reset_dir(QUARN_E2E_ROOT);
        env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
        // The fixture tree sits inside the project's own checkout; git must not describe that one.
        env.set("GIT_CEILING_DIRECTORIES", parent(QUARN_E2E_ROOT).value());
        env.set("VEK_DEBUG_RELEASE_SEED", kSeedHex);
        t.write("in/vek", "a lab build\n");
    }
    testing::RunResult quarn(const std::vector<std::string>& args) const {
        return testing::run_program(QUARN_E2E_BIN, args, t.path(), env);
    }
    // debug-rollout of the lab's artifact into the home's release cache, keeping its state in `state`.
    std::vector<std::string> rollout_args(const std::string& state) const {
        return {"debug-rollout",
                "--artifact",
                "x86_64-unknown-linux-gnu=" + t / "in/vek",
                "--stage-dir",
                home + "/releases",
                "--state",
                state};
    }
};

}  // namespace quarn::debug_lab

// The passing work tree of check_fixture.hpp in the test build's fixture folder, with the fakes the
// commands over it call (cargo for `gen`, the vek program, the recorded cargo of the bin-name
// check) in a private folder: the setting of the end-to-end tests of `check` and the commands
// that share its inputs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/io.hpp"
#include "quarn/tests/posix/check_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {

inline const std::string kCheckRoot = QUARN_E2E_ROOT;

struct CheckTree {
    testing::TempDir tmp;
    testing::FakeBin bin{tmp / "bin"};
    Env env = testing::clean_env(bin.path_value(), tmp.path(), tmp.path());

    CheckTree() {
        testing::reset_dir(kCheckRoot);
        check_fixture::write_passing_tree(kCheckRoot);
        bin.add("cargo", testing::read_file(check_fixture::kGenFixtures + "/cargo.sh"));
        check_fixture::put(tmp.path(), "target/debug/vek",
                           testing::read_file(check_fixture::kGenFixtures + "/vek.sh"));
        ::chmod((tmp / "target/debug/vek").c_str(), 0755);
        env.set("CARGO_TARGET_DIR", tmp / "target");
        std::string metadata = tmp.write("metadata.json", check_fixture::kMetadata);
        env.set("QUARN_E2E_CARGO",
                bin.add("metadata-cargo", "echo \"$*\" >> \"$0.log\"; cat '" + metadata + "'"));
        auto g = run({"gen"});
        EXPECT_EQ(g.code, 0) << g.err;
        EXPECT_TRUE(remove_file(bin.dir() + "/cargo.log"));
    }
    testing::RunResult run(std::vector<std::string> args = {"check"}) const {
        return testing::run_program(QUARN_E2E_BIN, args, tmp.path(), env);
    }
    // As run, killed if it has not ended within testing::kRunBoundSeconds.
    testing::RunResult run_bounded(const std::vector<std::string>& args) const {
        return testing::run_bounded(QUARN_E2E_BIN, args, tmp.path(), env);
    }
    bool gen_ran() const { return exists(bin.dir() + "/cargo.log"); }
    bool bin_names_ran() const { return exists(bin.dir() + "/metadata-cargo.log"); }
};

}  // namespace quarn

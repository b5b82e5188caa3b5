// The files a lab node's home and a tree keep between runs (release-keys.json, applied-state.json,
// the rollout state) and the files signing writes, through the test build: what a writer killed
// half-way leaves is cleared by the next run, and names that leave no room for the temporary
// suffix are still written.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "debug_lab.hpp"
#include "json/src/json.hpp"
#include "testsupport/fake_broker.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::read_file;

// A lab that can sign releases too.
struct Lab : debug_lab::Lab {
    Lab() { env.set("VEK_RELEASE_SEED", debug_lab::kSeedHex); }
    std::vector<std::string> pin_args() const {
        return {"debug-pin", "--key-id", "lab", "--public-key", testing::node(1), "--home", home};
    }
};

// The entries of `dir` whose names hold ".tmp.": temporary files some writer left.
std::vector<std::string> temporaries_in(const std::string& dir) {
    std::vector<std::string> found;
    if (auto entries = list_dir_sorted(dir))
        for (const DirEntry& e : *entries)
            if (e.name.find(".tmp.") != std::string::npos) found.push_back(e.name);
    return found;
}

// debug-pin killed at every moment of its run, over and over, until a kill lands between writing
// the temporary file and renaming it. The keys file is whole after every kill, and the next run
// removes what the killed one left.
TEST(KilledWriters, ThePinRemovesTheTemporaryFilesOfKilledPins) {
    Lab lab;
    const std::string identity = lab.home + "/identity";
    // A large member keeps each pin busy writing long enough for kills to land there.
    std::string padding(8 << 20, 'p');
    lab.t.write("home/identity/release-keys.json", R"({"keys":{"old":")" + testing::node(2) +
                                                       R"("},"revoked":["gone"],"pad":")" + padding + "\"}");
    std::vector<std::string> pin = lab.pin_args();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int runs = 0;
    // Until a kill leaves a temporary file: each run that gets through removes the ones before.
    for (; runs < 400 && temporaries_in(identity).empty() && std::chrono::steady_clock::now() < deadline;
         ++runs) {
        std::vector<std::string> args = {"-s", "KILL", std::to_string(0.005 + 0.003 * (runs % 40)),
                                         QUARN_E2E_BIN};
        args.insert(args.end(), pin.begin(), pin.end());
        (void)testing::run_program("/usr/bin/timeout", args, lab.t.path(), lab.env);
        auto keys = json::parse(read_file(identity + "/release-keys.json"));
        ASSERT_TRUE(keys && keys->find("revoked")) << "torn or replaced by run " << runs;
    }
    if (temporaries_in(identity).empty())
        GTEST_SKIP() << "no kill landed between a write and its rename in " << runs << " runs";

    auto r = lab.quarn(pin);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(temporaries_in(identity), std::vector<std::string>{});
    auto keys = json::parse(read_file(identity + "/release-keys.json"));
    ASSERT_TRUE(keys);
    EXPECT_EQ(json::to_compact(*keys->find("revoked")), R"(["gone"])");
}

// What a killed writer of each state file leaves, in the plain and the cut form, is removed by the
// next run that replaces that file; the temporary files of other names stay.
TEST(KilledWriters, EachStateFileRunClearsItsOwnLeftovers) {
    const std::string long_state(250, 's');
    struct Case {
        const char* name;
        std::string folder;  // below the lab folder
        std::string file;
        std::function<std::vector<std::string>(const Lab&)> args;
    };
    const std::vector<Case> cases = {
        {"debug-mark-applied", "home/releases", "applied-state.json",
         [](const Lab& lab) -> std::vector<std::string> {
             return {"debug-mark-applied", "--version", "3", "--home", lab.home};
         }},
        {"debug-rollout", "state", "debug-rollout-state.json",
         [](const Lab& lab) { return lab.rollout_args(lab.t / "state/debug-rollout-state.json"); }},
        {"debug-rollout, a name that is cut", "state", long_state,
         [&](const Lab& lab) { return lab.rollout_args(lab.t / ("state/" + long_state)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        const std::string folder = lab.t / c.folder;
        // ".tmp.4194304-17" is 15 bytes: a 250-byte name keeps 240 of them.
        const std::string stem = c.file.size() > 240 ? c.file.substr(0, 240) : c.file;
        lab.t.write(c.folder + "/" + stem + ".tmp.4194304-17", "torn");
        if (c.file.size() + 8 <= 255) lab.t.write(c.folder + "/" + c.file + ".tmp.31-0", "torn");
        lab.t.write(c.folder + "/other.json.tmp.31-0", "someone else's");
        auto r = lab.quarn(c.args(lab));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(temporaries_in(folder), std::vector<std::string>{"other.json.tmp.31-0"});
    }
}

// A state file named with 250 bytes: its lock fits the folder's name limit, its temporary name only
// when cut. The run records each version and the next run takes the next one.
TEST(LongNames, ARolloutStateWithALongNameKeepsCounting) {
    Lab lab;
    const std::string state = lab.t / std::string(250, 's');
    for (int version = 1; version <= 2; ++version) {
        auto r = lab.quarn(lab.rollout_args(state));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("DEBUG_ROLLOUT_STAGED version=" + std::to_string(version) + " "))
            << r.out;
        EXPECT_EQ(read_file(state), R"({"version":)" + std::to_string(version) + "}");
    }
    EXPECT_EQ(temporaries_in(lab.t.path()), std::vector<std::string>{});
}

// An artifact named with 242 bytes: its signature file's name (255 bytes) is legal, the temporary
// sibling's uncut name is not.
TEST(LongNames, AnArtifactWithALongNameIsSigned) {
    Lab lab;
    const std::string name(242, 'a');
    lab.t.write(name, "artifact bytes\n");
    auto r = lab.quarn({"release-sign", "--key-id", "k", "--version", "7", name});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(" -> " + name + ".release.json\n")) << r.out;
    auto signed_release = json::parse(read_file(lab.t / (name + ".release.json")));
    EXPECT_TRUE(signed_release && signed_release->find("signature_hex"));
    EXPECT_EQ(temporaries_in(lab.t.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn

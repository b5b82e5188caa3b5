#include "vek-store/src/perch.hpp"

#include <gtest/gtest.h>

#include "base/stop.hpp"

namespace quarn {
namespace {

TEST(HomeDir, FollowsTheVariableChain) {
    struct Case {
        const char* name;
        Env env;
        const char* home;
    };
    const std::vector<Case> cases = {
        {"VEK_HOME verbatim", Env::from({{"VEK_HOME", "/n/home/"}, {"LOCALAPPDATA", "/l"}}), "/n/home/"},
        {"relative VEK_HOME", Env::from({{"VEK_HOME", "rel/h"}}), "rel/h"},
        {"empty VEK_HOME", Env::from({{"VEK_HOME", ""}, {"LOCALAPPDATA", "/l"}}), "/l/vek-core"},
        {"non-UTF-8 VEK_HOME", Env::from({{"VEK_HOME", "/a\xff"}, {"LOCALAPPDATA", "/l/"}}), "/l/vek-core"},
        {"empty LOCALAPPDATA", Env::from({{"LOCALAPPDATA", ""}, {"USERPROFILE", "/u"}}),
         "/u/AppData/Local/vek-core"},
        {"non-UTF-8 LOCALAPPDATA", Env::from({{"LOCALAPPDATA", "\xfe"}, {"USERPROFILE", "/u"}}),
         "/u/AppData/Local/vek-core"},
        {"empty USERPROFILE", Env::from({{"USERPROFILE", ""}}), "AppData/Local/vek-core"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(home_dir(c.env), c.home);
    }
}

TEST(HomeDir, StopsWithTheLookupErrorWhenNothingIsUsable) {
    struct Case {
        Env env;
        const char* message;
    };
    const std::vector<Case> cases = {
        {Env{}, "LOCALAPPDATA or USERPROFILE must be set on Windows: NotPresent"},
        {Env::from({{"VEK_HOME", ""}, {"LOCALAPPDATA", ""}}),
         "LOCALAPPDATA or USERPROFILE must be set on Windows: NotPresent"},
        {Env::from({{"USERPROFILE",
                     "a\xff"
                     "b"}}),
         "LOCALAPPDATA or USERPROFILE must be set on Windows: NotUnicode(\"a\\xFFb\")"},
    };
    for (const auto& c : cases) {
        try {
            home_dir(c.env);
            ADD_FAILURE() << "no stop for " << c.message;
        } catch (const Stop& s) {
            EXPECT_EQ(s.message, c.message);
        }
    }
}

TEST(HomeDir, IdentityPathsAreBelowTheHomeFolder) {
    Env env = Env::from({{"VEK_HOME", "/h"}});
    EXPECT_EQ(identity_dir(env), "/h/identity");
    EXPECT_EQ(node_key_path(env), "/h/identity/node.key");
    EXPECT_EQ(roster_path(env), "/h/identity/roster.json");
    EXPECT_EQ(peer_addrs_path(env), "/h/identity/peer-addrs.json");
    // Read afresh on every call.
    env.set("VEK_HOME", "/other");
    EXPECT_EQ(roster_path(env), "/other/identity/roster.json");
}

}  // namespace
}  // namespace quarn

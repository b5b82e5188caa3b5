#include "vek-store/src/perch.hpp"

#include <gtest/gtest.h>

#include "base/stop.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

#ifdef _WIN32
TEST(HomeDir, FollowsTheWindowsVariableChain) {
    struct Case {
        const char* name;
        Env env;
        const char* home;
    };
    const std::vector<Case> cases = {
        {"VEK_HOME verbatim", Env::from({{"VEK_HOME", "D:/n"}, {"LOCALAPPDATA", "C:\\l"}}), "D:/n"},
        {"LOCALAPPDATA", Env::from({{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}}),
         "C:\\Users\\u\\AppData\\Local\\vek-core"},
        {"empty VEK_HOME", Env::from({{"VEK_HOME", ""}, {"LOCALAPPDATA", "C:\\l\\"}}), "C:\\l\\vek-core"},
        {"LOCALAPPDATA before USERPROFILE", Env::from({{"USERPROFILE", "C:\\u"}, {"LOCALAPPDATA", "C:\\l"}}),
         "C:\\l\\vek-core"},
        {"empty LOCALAPPDATA", Env::from({{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\u"}}),
         "C:\\u\\AppData\\Local\\vek-core"},
        {"non-UTF-8 LOCALAPPDATA", Env::from({{"LOCALAPPDATA", "C:\\\xff"}, {"USERPROFILE", "C:\\u"}}),
         "C:\\u\\AppData\\Local\\vek-core"},
        {"empty USERPROFILE", Env::from({{"USERPROFILE", ""}}), "AppData\\Local\\vek-core"},
        {"HOME does not count", Env::from({{"HOME", "/u"}, {"USERPROFILE", "C:\\u"}}),
         "C:\\u\\AppData\\Local\\vek-core"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(home_dir(c.env), c.home);
    }
    for (const auto& [env, message] :
         {std::pair{Env::from({{"HOME", "/u"}}),
                    "LOCALAPPDATA or USERPROFILE must be set on Windows: NotPresent"},
          std::pair{Env::from({{"USERPROFILE", "a\xff"}}),
                    "LOCALAPPDATA or USERPROFILE must be set on Windows: NotUnicode(\"a\\xFF\")"}}) {
        try {
            home_dir(env);
            ADD_FAILURE() << "no stop for " << message;
        } catch (const Stop& s) {
            EXPECT_EQ(s.message, message);
        }
    }
}
#else
TEST(HomeDir, FollowsTheVariableChain) {
    struct Case {
        const char* name;
        Env env;
        const char* home;
    };
    const std::vector<Case> cases = {
        {"VEK_HOME verbatim", Env::from({{"VEK_HOME", "/n/home/"}, {"HOME", "/u"}}), "/n/home/"},
        {"relative VEK_HOME", Env::from({{"VEK_HOME", "rel/h"}}), "rel/h"},
        {"empty VEK_HOME", Env::from({{"VEK_HOME", ""}, {"XDG_DATA_HOME", "/x"}}), "/x/vek-core"},
        {"non-UTF-8 VEK_HOME", Env::from({{"VEK_HOME", "/a\xff"}, {"XDG_DATA_HOME", "/x/"}}), "/x/vek-core"},
        {"XDG_DATA_HOME before HOME", Env::from({{"HOME", "/u"}, {"XDG_DATA_HOME", "/x"}}), "/x/vek-core"},
        {"relative XDG_DATA_HOME", Env::from({{"XDG_DATA_HOME", "x"}, {"HOME", "/u"}}),
         "/u/.local/share/vek-core"},
        {"empty XDG_DATA_HOME", Env::from({{"XDG_DATA_HOME", ""}, {"HOME", "/u"}}),
         "/u/.local/share/vek-core"},
        {"non-UTF-8 XDG_DATA_HOME", Env::from({{"XDG_DATA_HOME", "/\xfe"}, {"HOME", "/u"}}),
         "/u/.local/share/vek-core"},
        {"HOME only", Env::from({{"HOME", "/home/n"}}), "/home/n/.local/share/vek-core"},
        {"Windows variables do not count", Env::from({{"LOCALAPPDATA", "/l"}, {"HOME", "/u"}}),
         "/u/.local/share/vek-core"},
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
        {Env{}, "VEK_HOME or HOME must be set: NotPresent"},
        {Env::from({{"VEK_HOME", ""}, {"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}}),
         "VEK_HOME or HOME must be set: NotPresent"},
        {Env::from({{"HOME", ""}, {"XDG_DATA_HOME", "rel"}}), "VEK_HOME or HOME must be set: \"\""},
        {Env::from({{"HOME",
                     "a\xff"
                     "b"}}),
         "VEK_HOME or HOME must be set: NotUnicode(\"a\\xFFb\")"},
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

#endif

TEST(HomeDir, IdentityPathsAreBelowTheHomeFolder) {
    using testing::native;
    Env env = Env::from({{"VEK_HOME", native("/h")}});
    EXPECT_EQ(identity_dir(env), native("/h/identity"));
    EXPECT_EQ(node_key_path(env), native("/h/identity/node.key"));
    EXPECT_EQ(roster_path(env), native("/h/identity/roster.json"));
    EXPECT_EQ(peer_addrs_path(env), native("/h/identity/peer-addrs.json"));
    // Read afresh on every call.
    env.set("VEK_HOME", native("/other"));
    EXPECT_EQ(roster_path(env), native("/other/identity/roster.json"));
}

}  // namespace
}  // namespace quarn

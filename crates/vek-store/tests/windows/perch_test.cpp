// The home folder from the Windows variables.
#include <gtest/gtest.h>

#include "base/stop.hpp"
#include "testsupport/support.hpp"
#include "vek-store/src/perch.hpp"

namespace quarn {
namespace {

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

}  // namespace
}  // namespace quarn

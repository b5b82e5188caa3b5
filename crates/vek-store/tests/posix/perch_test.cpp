// The home folder from the POSIX variables.
#include <gtest/gtest.h>

#include "base/stop.hpp"
#include "testsupport/support.hpp"
#include "vek-store/src/perch.hpp"

namespace quarn {
namespace {

// A non-empty, UTF-8 VEK_HOME is used exactly as given, even when relative or with a trailing
// slash. Otherwise an absolute, usable XDG_DATA_HOME gets vek-core appended. Otherwise HOME gets
// .local/share/vek-core appended.
TEST(HomeDir, FollowsTheVariableChain) {
    struct Case {
        const char* name;
        Env env;
        const char* home;
    };
    // With XDG_DATA_HOME "/x/" the result is "/x/vek-core", so a trailing slash is not doubled. A
    // relative, empty or non-UTF-8 XDG_DATA_HOME falls through to HOME, and LOCALAPPDATA is never
    // consulted here.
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
        // Puts the case name into any failure output, so a failing row can be told apart from the
        // others.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(home_dir(c.env), c.home);
    }
}

// home_dir throws Stop when neither VEK_HOME nor HOME is usable. The message carries HOME's lookup
// result: NotPresent when unset, the quoted value when empty, and NotUnicode with hex escapes when
// the value is not UTF-8.
TEST(HomeDir, StopsWithTheLookupErrorWhenNothingIsUsable) {
    struct Case {
        Env env;
        const char* message;
    };
    // An empty HOME is refused even when XDG_DATA_HOME is set, because that value is relative. The
    // Windows variables do not help either: the second row still reports NotPresent.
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
            // Reached only if home_dir returned normally; the expected message identifies which
            // row failed to stop.
            ADD_FAILURE() << "no stop for " << c.message;
        } catch (const Stop& s) {
            EXPECT_EQ(s.message, c.message);
        }
    }
}

}  // namespace
}  // namespace quarn

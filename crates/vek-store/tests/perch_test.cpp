/*
 * Checks that the identity folder and its three files sit under the folder named by VEK_HOME, and
 * that changing the variable moves them.
 */
#include "vek-store/src/perch.hpp"

#include <gtest/gtest.h>

#include "base/stop.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

TEST(HomeDir, IdentityPathsAreBelowTheHomeFolder) {
    using testing::native;
    Env env = Env::from({{"VEK_HOME", native("/h")}});
    EXPECT_EQ(identity_dir(env), native("/h/identity"));
    EXPECT_EQ(node_key_path(env), native("/h/identity/node.key"));
    EXPECT_EQ(roster_path(env), native("/h/identity/roster.json"));
    EXPECT_EQ(peer_addrs_path(env), native("/h/identity/peer-addrs.json"));
    // Read afresh on every call.
    env.set("VEK_HOME", native("/other"));
    // The same Env object is changed in place, so a path cached from the first lookup would fail
    // this check.
    EXPECT_EQ(roster_path(env), native("/other/identity/roster.json"));
}

}  // namespace
}  // namespace quarn

/*
 * Checks that a command's debug form double-quotes the program and each argument, separated by
 * single spaces.
 */
#include "base/process.hpp"

#include <gtest/gtest.h>

#include "testsupport/support.hpp"

namespace quarn {
namespace {

TEST(Process, CommandDebugForm) {
    EXPECT_EQ(command_debug(Command("/w/target/debug/vek", {"api", "--adapter", "x", "--help"})),
              R"("/w/target/debug/vek" "api" "--adapter" "x" "--help")");
}

}  // namespace
}  // namespace quarn

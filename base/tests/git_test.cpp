/*
 * Checks that a git call whose PATH holds only an empty folder fails as NotStarted and carries the
 * ENOENT from the failed start.
 */
#include "base/git.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

TEST(Git, AMissingGitIsNotStarted) {
    TempDir t;
    auto r = git(Env::from({{"PATH", t.path()}}), GitCall({"status"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, GitError::Kind::NotStarted);
    EXPECT_EQ(r.error().start_errno, ENOENT);
}

}  // namespace
}  // namespace quarn

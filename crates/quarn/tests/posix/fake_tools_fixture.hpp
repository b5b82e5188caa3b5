// A test folder holding a git repository and a folder of fake programs that goes first on PATH, with
// a clean environment in which git reads no configuration of the machine or the user and never looks
// above the test folder.
#pragma once

#include <gtest/gtest.h>

#include "base/env.hpp"
#include "testsupport/support.hpp"

namespace quarn::testing {

class FakeToolsTest : public ::testing::Test {
  protected:
    TempDir t;
    FakeBin fake{t / "fakebin"};
    GitRepo repo{t / "repo"};
    Env env;

    void SetUp() override {
        env = clean_env(fake.path_value(), t / "home", t.path());
        env.set("GIT_CONFIG_NOSYSTEM", "1");
        env.set("GIT_CONFIG_GLOBAL", "/dev/null");
        env.set("GIT_CEILING_DIRECTORIES", t.path());
    }
};

}  // namespace quarn::testing

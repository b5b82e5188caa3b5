// Linked into the Windows build of a test program whose tests drive POSIX programs (sh scripts as fake
// programs, git, timeout): under Wine a Windows program cannot start them, so every test is skipped,
// with the reason printed, while the code stays compiled.
#include <gtest/gtest.h>

namespace {

class PosixProgramsNeeded : public ::testing::Environment {
  public:
    void SetUp() override {
        GTEST_SKIP() << "these tests start POSIX programs (sh scripts as fake programs, git), which a "
                        "Windows program cannot start under Wine";
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new PosixProgramsNeeded);

}  // namespace

// Release trust on Windows: the triple that update sets name this system's artifact by.
#include <gtest/gtest.h>

#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

TEST(CurrentPlatform, NamesTheWindowsTriple) {
    std::string_view p = current_platform();
    EXPECT_TRUE(p.ends_with("-pc-windows-msvc")) << p;
#if defined(__x86_64__)
    EXPECT_EQ(p, "x86_64-pc-windows-msvc");
#endif
}

}  // namespace
}  // namespace quarn

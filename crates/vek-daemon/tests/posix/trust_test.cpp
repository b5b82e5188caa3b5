// Release trust where the build's own compiler and this system's triple are at hand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testsupport/support.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

TEST(CurrentPlatform, NamesTheLinuxTriple) {
    std::string_view p = current_platform();
    EXPECT_TRUE(p.ends_with("-unknown-linux-gnu")) << p;
#if defined(__x86_64__)
    EXPECT_EQ(p, "x86_64-unknown-linux-gnu");
#endif
}

// The step release-keygen prints, taken literally: one more line in the table, nothing else
// edited, and the file still compiles with a table of three.
TEST(BuiltinReleaseKeys, TheTableTakesAThirdLineWithoutOtherEdits) {
    std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/" + std::string(kBuiltinReleaseKeysSource));
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    size_t last = source.find("\"rel-recovery-2026\"");
    ASSERT_NE(last, std::string::npos);
    size_t line_end = source.find('\n', last);
    ASSERT_NE(line_end, std::string::npos);
    source.insert(line_end + 1,
                  "    {\"rel-third-2027\", \"" + std::string(BUILTIN_RELEASE_KEYS[0].hex) + "\"},\n");
    source += "\nstatic_assert(std::size(quarn::kBuiltinReleaseKeyTable) == 3);\n";
    testing::TempDir t;
    std::string copy = t.write("release_keys.cpp", source);
    auto r = testing::run_program(QUARN_CXX_COMPILER,
                                  {"-std=c++20", "-fsyntax-only", "-I", QUARN_SOURCE_DIR, "-I",
                                   std::string(QUARN_SOURCE_DIR) + "/crates", copy},
                                  t.path(), Env::from({{"PATH", "/usr/bin:/bin"}}));
    EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
}  // namespace quarn

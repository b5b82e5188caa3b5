// The real binaries, run with a clean environment from an unrelated folder.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "base/text.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::run_program;
using testing::TempDir;

// Each test runs once per binary path; the instantiation below supplies the product build and the
// test build and names the runs quarn and quarn_e2e.
class Binary : public ::testing::TestWithParam<const char*> {};

// No subcommand, an empty word, an upper-case GEN, gen-docs and an unknown word with a further
// argument all get the same answer: exit 2, nothing on stdout and one usage text on stderr.
TEST_P(Binary, UsageForMissingOrUnknownSubcommand) {
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {""}, {"GEN"}, {"gen-docs"}, {"bogus", "x"}}) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        auto r = run_program(GetParam(), args, t.path(), env);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        // The usage text is pinned by its length and SHA-256 digest rather than spelled out;
        // ASSERT on the size ends the test at the first wrong length, before the digest is taken.
        ASSERT_EQ(r.err.size(), 784u);
        unsigned char md[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(r.err.data()), r.err.size(), md);
        EXPECT_EQ(hex_lower(std::span<const uint8_t>(md, sizeof md)),
                  "94a8e7f5d104a37fcc0906b38682fb975198d07defce03c64cab7302e145332f");
    }
}

TEST_P(Binary, DocsBundleWithoutPath) {
    TempDir t;
    auto r = run_program(GetParam(), {"docs-bundle"}, t.path(),
                         testing::clean_env("/usr/bin:/bin", t.path(), t.path()));
    EXPECT_EQ(r.code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("thread 'main' stopped at crates/quarn/src/")) << r.err;
    EXPECT_TRUE(r.err.ends_with(":\nusage: quarn docs-bundle <out.tar.gz>\n")) << r.err;
}

// The byte \xFF is not valid UTF-8 and sits at argv position 2, after the program at 0 and
// bench-wrap at 1, which is the number the stop names.
TEST_P(Binary, InvalidUtf8Argument) {
    TempDir t;
    auto r = run_program(GetParam(), {"bench-wrap", "\xFF"}, t.path(),
                         testing::clean_env("/usr/bin:/bin", t.path(), t.path()));
    EXPECT_EQ(r.code, 101);
    EXPECT_TRUE(r.err.ends_with("\ninvalid UTF-8 in command-line argument 2\n")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(ProductAndTestBuild, Binary, ::testing::Values(QUARN_BIN, QUARN_E2E_BIN),
                         [](const auto& p) { return p.index == 0 ? "quarn" : "quarn_e2e"; });

}  // namespace
}  // namespace quarn

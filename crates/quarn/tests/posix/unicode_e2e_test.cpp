// The product binaries carry their own character tables, not ICU (which has no build for every
// platform quarn is built for): Unicode White_Space answers there, and the binary stays small.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "base/io.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::run_program;
using testing::TempDir;

// The trim of bench-wrap's default key, through the product binary itself.
TEST(ProductUnicode, TrimsUnicodeWhiteSpace) {
    TempDir t;
    FakeBin bin(t / "bin");
    bin.add("git", R"(printf '\343\200\200\342\200\203abc1234\302\205\302\240\n')");
    Env env = Env::from({{"PATH", bin.path_value()}, {"HOSTNAME", "h"}});
    auto r = run_program(QUARN_BIN, {"bench-wrap", "--step", "s", "--ledger", t / "ledger", "--", "true"},
                         t.path(), env);
    ASSERT_EQ(r.code, 0) << r.err;
    auto ledger = read_text(t / "ledger/h.jsonl");
    ASSERT_TRUE(ledger.ok());
    EXPECT_NE(ledger->find(R"("key":"abc1234")"), std::string::npos) << *ledger;
}

TEST(ProductUnicode, BinariesCarryNoIcu) {
    for (const char* bin : {QUARN_BIN, QUARN_E2E_BIN}) {
        SCOPED_TRACE(bin);
        Outcome o = output(Command("nm", {"--defined-only", bin}),
                           Env::from({{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}}));
        if (!o.started()) GTEST_SKIP() << "nm is not installed";
        ASSERT_TRUE(o.success()) << o.err;
        size_t icu = 0;
        for (std::string_view l : lines(o.out)) {
            std::string_view name = l.substr(l.rfind(' ') + 1);
            // ICU's C functions (u_charType_72) and its C++ namespace (icu_72::).
            if (name.starts_with("u_") || name.find("icu_") != std::string_view::npos) ++icu;
        }
        EXPECT_EQ(icu, 0U);
    }
}

// What the binary maps from its file (its loadable segments), debug information left aside.
uint64_t loaded_size(const std::string& path) {
    auto image = read_bytes(path);
    if (!image || image->size() < sizeof(Elf64_Ehdr)) return UINT64_MAX;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image->data(), sizeof eh);
    uint64_t total = 0;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        size_t at = eh.e_phoff + size_t{i} * eh.e_phentsize;
        if (at + sizeof ph > image->size()) return UINT64_MAX;
        std::memcpy(&ph, image->data() + at, sizeof ph);
        if (ph.p_type == PT_LOAD) total += ph.p_filesz;
    }
    return total;
}

TEST(ProductUnicode, BinaryUnderTenMegabytes) {
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    GTEST_SKIP() << "the size holds for optimised builds";
#endif
    for (const char* bin : {QUARN_BIN, QUARN_E2E_BIN}) {
        SCOPED_TRACE(bin);
        EXPECT_LT(loaded_size(bin), uint64_t{10} * 1000 * 1000);
    }
}

}  // namespace
}  // namespace quarn

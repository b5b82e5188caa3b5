// The product binaries link ICU without its data archive: the character properties and case
// mapping must still answer there (debug quoting, alphanumerics, Unicode White_Space, lower
// case), and the binary stays small.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "base/io.hpp"
#include "base/text.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::run_program;
using testing::TempDir;

TEST(IcuEmptyData, CharacterPropertiesAnswerInTheProductLink) {
    // Each line: the debug quote, the trimmed text and the lower-case text (debug-quoted), and the
    // alphanumeric flags.
    struct Case {
        const char* arg;
        const char* want;
    } cases[] = {
        // Printable non-ASCII stays as it is.
        {"\u00e9\u65e5\u2014", R"("é日—" "é日—" "é日—" 110)"},
        // Grapheme_Extend, format, private-use and unassigned characters are escaped.
        {"e\u0301", R"("e\u{301}" "e\u{301}" "e\u{301}" 10)"},
        {"\u200b\ue000\u0378",
         R"("\u{200b}\u{e000}\u{378}" "\u{200b}\u{e000}\u{378}" "\u{200b}\u{e000}\u{378}" 000)"},
        // Numbers of every kind count as alphanumeric.
        {"\u0663\u216b\u00b2", R"("٣Ⅻ²" "٣Ⅻ²" "٣ⅻ²" 111)"},
        // White_Space is trimmed; a space other than U+0020 is escaped.
        {"\u3000\u2003x\u0085\u00a0",
         R"("\u{3000}\u{2003}x\u{85}\u{a0}" "x" "\u{3000}\u{2003}x\u{85}\u{a0}" 00100)"},
        {"\u200bx\u180e", R"("\u{200b}x\u{180e}" "\u{200b}x\u{180e}" "\u{200b}x\u{180e}" 010)"},
        // Full case mapping: a dotted capital I becomes two characters, a final sigma its own form.
        {"\u0130\u03a3\u03a3 \u03a3A", R"("İΣΣ ΣA" "İΣΣ ΣA" "i\u{307}σς σa" 111011)"},
    };
    TempDir t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        auto r = run_program(QUARN_ICU_PROBE, {c.arg}, t.path(), Env::from({}));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string(c.want) + "\n");
    }
}

// The trim of bench-wrap's default key, through the product binary itself.
TEST(IcuEmptyData, ProductTrimsUnicodeWhiteSpace) {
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

TEST(IcuEmptyData, ProductBinaryUnderTenMegabytes) {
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

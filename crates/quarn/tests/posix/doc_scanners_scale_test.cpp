// Growth guards for the scanners of gen, docs-bundle and the doc and source checks: inputs shaped so
// that a scan restarting at every position, or a copy per finding, would run for many minutes or hold
// gigabytes. CTest's timeout bounds the time; the allocation meter below bounds what a call holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "alloc_meter.hpp"
#include "base/io.hpp"
#include "quarn/src/changelog.hpp"
#include "quarn/src/docchecks.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/llms_full.hpp"
#include "quarn/src/patchpins.hpp"
#include "quarn/src/space_runs.hpp"
#include "scale_input.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

// Every allocation of this test program carries its size in front of it, so that the bytes live at
// any moment, and their peak, are known whichever form of delete frees them (alloc_meter.hpp reads
// them for every growth guard of the program).
namespace {

using quarn::testing::g_live_bytes;
using quarn::testing::g_peak_bytes;
// The header is as large as the strictest fundamental alignment, so the pointer handed out stays
// aligned for any type and the header has room for a size_t.
constexpr size_t kHeader = alignof(std::max_align_t);

// Stores the requested size in front of the block, adds it to the live count and raises the peak
// if live passed it. A failed malloc returns null and counts nothing.
void* metered_alloc(size_t n) noexcept {
    auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<size_t*>(block) = n;
    size_t live = g_live_bytes.fetch_add(n) + n;
    size_t peak = g_peak_bytes.load();
    // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
    // least live, even if another thread raised it first.
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live)) {
    }
    return block + kHeader;
}

// Null is ignored. The size comes from the header, so the count stays right whichever delete form
// is used.
void metered_free(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    g_live_bytes.fetch_sub(*reinterpret_cast<size_t*>(block));
    std::free(block);
}

}  // namespace

// A failed allocation throws std::bad_alloc, as a replacement of the throwing operator new must.
void* operator new(size_t n) {
    if (void* p = metered_alloc(n)) return p;
    throw std::bad_alloc();
}
// Array allocations go through the same meter.
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return metered_alloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return metered_alloc(n);
}
void operator delete(void* p) noexcept {
    metered_free(p);
}
void operator delete[](void* p) noexcept {
    metered_free(p);
}
// The sized forms ignore the size argument and take the one stored in the header.
void operator delete(void* p, size_t) noexcept {
    metered_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    metered_free(p);
}

namespace quarn {
namespace {

using testing::repeated;

using testing::peak_bytes;

// 1.6 million "[a](" with no ')' anywhere yield no target at all.
TEST(ScanGrowth, LinkTargets) {
    std::string unclosed = repeated("[a](", 1'600'000);
    size_t count = 0;
    for_each_link_target(unclosed, [&](std::string_view) { ++count; });
    EXPECT_EQ(count, 0u);

    // With one ')' at the end, every '(' opens a target that ends there. That makes 1.6 million
    // targets: the first spans everything after the first "[a](", and the last is empty.
    std::string closed = unclosed + ")";
    std::string_view first, last;
    for_each_link_target(closed, [&](std::string_view target) {
        if (count++ == 0) first = target;
        last = target;
    });
    EXPECT_EQ(count, 1'600'000u);
    EXPECT_EQ(first.size(), unclosed.size() - 4);
    EXPECT_EQ(last, "");
}

// An unclosed comment or codes outside any comment leave the text unchanged. A comment holding
// only codes goes with its line, and on one line each 13-character "<!-- F-1 --> " leaves only its
// trailing space.
TEST(ScanGrowth, ChangelogCuts) {
    struct Case {
        const char* name;
        std::string text, want;
    };
    const Case cases[] = {
        {"a comment that never closes, then a million codes",
         "# C\n<!-- x\n" + repeated("- REQ-A1\n", 1'000'000),
         "# C\n<!-- x\n" + repeated("- REQ-A1\n", 1'000'000)},
        {"codes with no comment before them", repeated("- F-1 faster\n", 400'000),
         repeated("- F-1 faster\n", 400'000)},
        {"a chain of codes in one comment", "<!-- " + repeated("REQ-A-", 500'000) + " -->\n- kept\n",
         "- kept\n"},
        {"comments on one long line", "x " + repeated("<!-- F-1 --> ", 300'000) + "\n",
         "x " + std::string(300'000, ' ') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_TRUE on == keeps a failure from printing both multi-megabyte strings.
        EXPECT_TRUE(strip_commented_codes(c.text) == c.want);
    }
}

TEST(ScanGrowth, LeaksHoldNoCopies) {
    // The chain is 3,000,000 bytes, and each "REQ-A-" starts a leak running to the end. Copying
    // each leak would total about 750 GB, while the limit is 12 × 3,000,000 bytes.
    std::string chain = repeated("REQ-A-", 500'000);
    std::vector<Leak> leaks;
    EXPECT_LT(peak_bytes([&] { leaks = find_code_leaks(chain); }), 12 * chain.size());
    ASSERT_EQ(leaks.size(), 500'000u);
    EXPECT_EQ(leaks.front().code.size(), chain.size());
    EXPECT_EQ(leaks.back().code, "REQ-A-");

    std::string tall = std::string(8'000'000, '\n') + "F-1";
    EXPECT_LT(peak_bytes([&] { leaks = find_code_leaks(tall); }), tall.size() / 4);
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_EQ(leaks[0].line, 8'000'001u);
}

// max_held bounds the peak allocation during the scan, counted in multiples of the source's size.
TEST(ScanGrowth, SpaceRuns) {
    struct Case {
        const char* name;
        std::string source;
        size_t hits;
        size_t line, run;  // of the last hit
        size_t max_held;   // bytes held at the peak, in multiples of the source's size
    };
    // Each hit is the three-space run in "a   b", hence run 3.
    const Case cases[] = {
        {"a million blank lines", std::string(1'000'000, '\n') + "f(\"a   b\");\n", 1, 1'000'001, 3, 1},
        {"a //! block with a blank line every tenth",
         repeated(repeated("//! roster row\n", 9) + "\n", 50'000) + "f(\"a   b\");", 1, 500'001, 3, 1},
        {"a million literals on one line", "f(" + repeated("\"a\",", 1'000'000) + "\"a   b\");", 1, 1, 3, 1},
        {"16k runs in one literal", "f(\"" + repeated("a   ", 16'000) + "a\");", 16'000, 1, 3, 32},
        {"one literal of 8 MB", "f(\"" + repeated("ab ", 2'800'000) + "\");", 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SpaceRun> runs;
        EXPECT_LT(peak_bytes([&] { runs = space_runs_in_file(c.source); }), c.max_held * c.source.size());
        ASSERT_EQ(runs.size(), c.hits);
        if (c.hits == 0) continue;
        EXPECT_EQ(runs.back().line, c.line);
        EXPECT_EQ(runs.back().run, c.run);
    }
}

// The lock holds 8 million blank lines before the one package, which matches the manifest's pin.
// The check finds no problem and holds less than a quarter of the lock's size.
TEST(ScanGrowth, PatchPinsHoldNothingPerLine) {
    const std::string manifest =
        "[patch.crates-io]\nswarm-discovery = { git = \"https://x\", rev = \"abc\" }\n";
    const std::string lock = std::string(8'000'000, '\n') +
                             "[[package]]\nname = \"swarm-discovery\"\nsource = \"git+https://x#abc\"\n";
    std::vector<std::string> problems;
    EXPECT_LT(peak_bytes([&] { problems = patch_pin_problems(manifest, lock, LOAD_BEARING_PATCHES); }),
              lock.size() / 4);
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// 8000 pages are each linked from SUMMARY.md, and 8000 index lines point to /llms-full.txt; the
// link check must still pass.
TEST(ScanGrowth, LlmsFullLinks) {
    testing::TempDir t;
    std::string summary, index;
    for (int i = 0; i < 8000; ++i) {
        std::string page = "p" + std::to_string(i) + ".md";
        summary += "- [P](" + page + ")\n";
        index += "- [All](/llms-full.txt)\n";
        t.write("docs-site/src/" + page, std::string(1024, 'x'));
    }
    t.write("docs-site/src/SUMMARY.md", summary);
    t.write("docs-site/llms.txt", index);
    EXPECT_EQ(testing::run_handler(check_llms_links, {}, t.path()).code, 0);

    // One link, and pages that would make a 16 MB export: the check reads them without building it.
    testing::TempDir big;
    // Here 64 pages of 256 KiB would make a 16 MiB export. The check must peak under 4 MiB, so it
    // cannot build the export in memory.
    summary.clear();
    for (int i = 0; i < 64; ++i) {
        std::string page = "p" + std::to_string(i) + ".md";
        summary += "- [P](" + page + ")\n";
        big.write("docs-site/src/" + page, std::string(256 * 1024, 'x'));
    }
    big.write("docs-site/src/SUMMARY.md", summary);
    big.write("docs-site/llms.txt", "- [All](/llms-full.txt)\n");
    testing::HandlerRun r;
    EXPECT_LT(peak_bytes([&] { r = testing::run_handler(check_llms_links, {}, big.path()); }), 4u << 20);
    EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace quarn

// bench-report over ledgers crafted against fixed hash functions: keys that all share one value of
// an unseeded FNV-style hash, and (step, key) pairs that a fixed 64-bit mix of their ids puts into
// one narrow stretch of a linear-probing table. Against such tables each ledger takes a quadratic
// number of probes, many minutes here; this executable's CTest timeout is what fails then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

#define EM "\xE2\x80\x94"

// Printable ASCII but the double quote and the backslash: a row holding it reads back as written.
bool plain(uint8_t c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

uint64_t word_of(const std::string& s, size_t at) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + at, 8);
    return w;
}

// Texts of `places` 16-byte blocks, each block one of `choices` alternatives, all of which lead an
// FNV-1a step over 8-byte words (h = (h ^ word) * prime) from the same state to the same state: any
// choice at every place gives the same hash, whatever finishing mix follows.
std::vector<std::vector<std::string>> colliding_blocks(size_t places, size_t choices) {
    constexpr uint64_t kPrime = 0x100000001b3ULL;
    std::mt19937_64 rng(5);
    auto plain_bytes = [&](size_t n) {
        std::string s;
        while (s.size() < n) {
            auto c = static_cast<uint8_t>(rng());
            if (plain(c)) s += static_cast<char>(c);
        }
        return s;
    };
    uint64_t state = 0xcbf29ce484222325ULL ^ (places * 16);
    std::vector<std::vector<std::string>> blocks(places);
    for (auto& alternatives : blocks) {
        std::string first = plain_bytes(16);
        uint64_t target = ((state ^ word_of(first, 0)) * kPrime) ^ word_of(first, 8);
        alternatives.push_back(first);
        while (alternatives.size() < choices) {
            std::string x = plain_bytes(8);
            uint64_t y = ((state ^ word_of(x, 0)) * kPrime) ^ target;
            std::string tail(8, '\0');
            std::memcpy(tail.data(), &y, 8);
            bool ok = true;
            for (char c : tail) ok = ok && plain(static_cast<uint8_t>(c));
            if (ok) alternatives.push_back(x + tail);
        }
        state = target * kPrime;
    }
    return blocks;
}

uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

struct Crafted {
    size_t rows = 0, failed = 0, steps = 0;
};

using Writer = std::function<void(const std::string& step, const std::string& key, bool ok)>;

// 400k rows of one step, every key distinct and all of them colliding.
Crafted colliding_keys(const Writer& row) {
    constexpr size_t kRows = 400'000, kChoices = 128;
    auto blocks = colliding_blocks(3, kChoices);
    for (size_t i = 0; i < kRows; ++i) {
        std::string key;
        for (size_t p = 0, rest = i; p < blocks.size(); ++p, rest /= kChoices)
            key += blocks[p][rest % kChoices];
        row("s", key, true);
    }
    return Crafted{kRows, 0, 1};
}

// 1024 failed rows give the steps s0..s1023 their ids 0..1023 (and k0 the id 0); then each key in
// turn goes with every step whose pair of ids mixes into the lowest quarter-n slots of a table of up
// to 4n slots, until there are n such rows: one stretch that every insertion walks to its end.
Crafted crafted_pairs(const Writer& row) {
    constexpr size_t kPairs = 1'200'000, kSteps = 1024;
    for (size_t s = 0; s < kSteps; ++s) row("s" + std::to_string(s), "k0", false);
    size_t bits = 0;
    while ((uint64_t{1} << bits) < 4 * kPairs) ++bits;
    const uint64_t window = kPairs / 4, mask = (uint64_t{1} << bits) - 1;
    std::vector<bool> used(kSteps, false);
    size_t pairs = 0;
    for (uint64_t key = 0; pairs < kPairs; ++key) {
        for (uint64_t s = 0; s < kSteps && pairs < kPairs; ++s) {
            if ((mix64((s << 32 | key) + 1) & mask) >= window) continue;
            row("s" + std::to_string(s), "k" + std::to_string(key), true);
            used[s] = true;
            ++pairs;
        }
    }
    return Crafted{kSteps + kPairs, kSteps, static_cast<size_t>(std::count(used.begin(), used.end(), true))};
}

TEST(BenchReportScale, CraftedLedgersReadInLinearTime) {
    struct Case {
        const char* name;
        Crafted (*make)(const Writer&);
    } cases[] = {
        {"colliding keys", colliding_keys},
        {"crafted pairs", crafted_pairs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir t;
        std::string folder = t / "ledger";
        ASSERT_TRUE(create_dir_all(folder));
        std::ofstream file(join(folder, "h.jsonl"), std::ios::binary);
        uint64_t ts = 1'700'000'000'000;
        Crafted made = c.make([&](const std::string& step, const std::string& key, bool ok) {
            file << R"({"step":")" << step << R"(","key":")" << key
                 << R"(","host":"h","duration_ms":7,"ts_ms":)" << ++ts << R"(,"ok":)"
                 << (ok ? "true" : "false") << "}\n";
        });
        file.close();
        ASSERT_TRUE(file);

        auto run = testing::run_cli({"bench-report", "--ledger", folder, "--top", "0"});
        EXPECT_EQ(run.code, 0);
        std::string header = "bench report " EM " " + std::to_string(made.rows) + " row(s), " +
                             std::to_string(made.steps) + " step(s)";
        if (made.failed != 0)
            header += ", " + std::to_string(made.failed) + " failed row(s) excluded from the aggregates";
        EXPECT_NE(run.out.find(header + "\n"), std::string::npos) << run.out.substr(0, 2000);
        EXPECT_NE(run.out.find("  none " EM " every step ran once per input key.\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace quarn

// The CPU count a process may use, and the cgroup quota that limits it.
#include "platform/cpus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace quarn::platform {
namespace {

TEST(CpusOfQuota, Table) {
    const std::pair<std::string_view, std::optional<size_t>> cases[] = {
        {"max 100000\n", std::nullopt},  // no limit
        {"200000 100000\n", 2},
        {"150000 100000\n", 2},  // a part of a CPU is one more thread's worth
        {"50000 100000", 1},
        {"1000 100000", 1},
        {"0 100000", 1},
        {"800000 100000 \n", 8},
        {"", std::nullopt},
        {"200000", std::nullopt},
        {"200000 0", std::nullopt},
        {"-1 100000", std::nullopt},
        {"2e5 100000", std::nullopt},
    };
    for (const auto& [text, cpus] : cases) EXPECT_EQ(cpus_of_quota(text), cpus) << text;
}

TEST(UsableCpus, AtLeastOne) {
    EXPECT_GE(usable_cpus(), 1u);
}

}  // namespace
}  // namespace quarn::platform

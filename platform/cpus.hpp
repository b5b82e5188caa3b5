// How many CPUs this process may run on at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarn::platform {

// The CPUs this process may use: those of its affinity mask, and on Linux no more than its cgroup's
// CPU quota allows. At least 1.
size_t usable_cpus();

// The CPUs a cgroup v2 "cpu.max" text allows ("200000 100000": 2; "150000 100000": 2, rounded up;
// "max 100000": none, no limit); none too for a text that is not of that form.
std::optional<size_t> cpus_of_quota(std::string_view cpu_max);

}  // namespace quarn::platform

#include "platform/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <string>

#include "base/io.hpp"

namespace quarn::platform {

size_t usable_cpus() {
    size_t cpus = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = std::max(CPU_COUNT(&set), 1);
    // A container's quota limits the CPU time, not the CPUs seen: more threads than it allows only
    // wait for their turn.
    if (auto text = read_bytes("/sys/fs/cgroup/cpu.max"))
        if (auto quota = cpus_of_quota(*text)) cpus = std::min(cpus, *quota);
    return cpus;
}

}  // namespace quarn::platform

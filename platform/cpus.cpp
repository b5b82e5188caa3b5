/*
 * Turns a cgroup v2 cpu.max text into a CPU count. Trailing newlines and spaces are dropped, the
 * text is split at its first space, and both halves must be plain unsigned decimals, so "max"
 * gives none. The quota is divided by the period, rounded up, and never comes out below 1.
 */
#include "platform/cpus.hpp"

#include <charconv>
#include <cstdint>

namespace quarn::platform {

namespace {

// Only the whole text counts: an empty text, a sign, trailing characters or a value beyond u64 all
// give none.
std::optional<uint64_t> number(std::string_view text) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<size_t> cpus_of_quota(std::string_view cpu_max) {
    while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
    size_t space = cpu_max.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto quota = number(cpu_max.substr(0, space));
    auto period = number(cpu_max.substr(space + 1));
    if (!quota || !period || *period == 0) return std::nullopt;
    // Rounds up: "150000 100000" gives (150000 + 99999) / 100000 = 2.
    uint64_t cpus = (*quota + *period - 1) / *period;
    // A zero quota ("0 100000") would give 0 CPUs; it is raised to 1.
    return static_cast<size_t>(cpus == 0 ? 1 : cpus);
}

}  // namespace quarn::platform

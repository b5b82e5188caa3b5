// The status line the kernel keeps for each process (/proc/<pid>/stat), read by the process probes.
#pragma once

#include <optional>
#include <string_view>

#include "platform/proc_probe.hpp"

namespace quarn::platform {

// The fields of one process status line that the probes use.
struct StatFields {
    char state;
    Pid parent;
    CreationTime start_ticks;
    bool operator==(const StatFields&) const = default;
};
// Parses a status line "pid (comm) state ppid ...". The command name may hold spaces and ")",
// so the fields are counted from the last ")". None when a field is missing or not a number.
std::optional<StatFields> parse_stat_line(std::string_view line);

}  // namespace quarn::platform

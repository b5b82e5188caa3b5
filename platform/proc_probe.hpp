// Questions about other processes by their ids: is it still the process we recorded, and who
// started it. None of these fails or stops the run: every failure is an absent value, an empty
// list or an unknown answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::platform {

using Pid = uint32_t;

// A creation time: an opaque value fixed for the process's whole life and compared for equality
// only (on Linux, the start time in clock ticks since boot; a reused pid gets a later one).
using CreationTime = uint64_t;

struct ProcessEntry {
    Pid pid;
    Pid parent;
    bool operator==(const ProcessEntry&) const = default;
};

struct Alive {
    CreationTime created;
    bool operator==(const Alive&) const = default;
};
struct Dead {
    bool operator==(const Dead&) const = default;
};
struct UnknownLiveness {
    bool operator==(const UnknownLiveness&) const = default;
};
using Liveness = std::variant<Alive, Dead, UnknownLiveness>;

enum class Listed { Yes, No, Unknown };

// The parent's id; none for pid 0 or a process that cannot be read. A parent id of 0 is returned.
std::optional<Pid> parent_pid(Pid pid);

// Every running process (ended ones that wait to be reaped are not running), with a synthetic
// (0, 0) first, as the idle process is listed on other systems; empty when the list cannot be taken.
std::vector<ProcessEntry> process_snapshot();

// Unknown when the list is empty. A pid that the list does not show but that exists and may not be
// signalled (a process hidden from us) counts as listed.
Listed pid_in_snapshot(Pid pid);

// A process the snapshot leaves out that exists all the same (on Linux, one we may not signal);
// false where the snapshot shows every process.
bool listed_though_hidden(Pid pid);

// None for pid 0 and a process that cannot be read.
std::optional<CreationTime> process_creation_time(Pid pid);

// Unknown when the list cannot be taken; Dead when not listed; Alive with its creation time when
// listed and readable; Unknown when listed but unreadable (ended in between, pid 0, hidden).
Liveness process_liveness(Pid pid);

// The process that started us (the shell or build tool), else our own id.
Pid claim_holder_pid();

// This process's own id.
Pid current_pid();

}  // namespace quarn::platform

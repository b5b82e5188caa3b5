// The parts of the process probes that every system shares: the rules that combine the system's
// own probes.
#include "platform/proc_probe.hpp"

namespace quarn::platform {

Listed pid_in_snapshot(Pid pid) {
    auto list = process_snapshot();
    if (list.empty()) return Listed::Unknown;
    for (const auto& e : list)
        if (e.pid == pid) return Listed::Yes;
    return listed_though_hidden(pid) ? Listed::Yes : Listed::No;
}

Liveness process_liveness(Pid pid) {
    switch (pid_in_snapshot(pid)) {
        case Listed::Unknown:
            return UnknownLiveness{};
        case Listed::No:
            return Dead{};
        case Listed::Yes:
            break;
    }
    if (auto t = process_creation_time(pid)) return Alive{*t};
    return UnknownLiveness{};
}

Pid claim_holder_pid() {
    auto self = current_pid();
    return parent_pid(self).value_or(self);
}

}  // namespace quarn::platform

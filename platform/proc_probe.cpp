// The parts of the process probes that every system shares: the status-line parser and the rules
// that combine the system's own probes.
#include "platform/proc_probe.hpp"

#include "base/text.hpp"

namespace quarn::platform {

namespace {

std::optional<uint64_t> decimal(std::string_view s) {
    if (s.empty() || s.front() == '+') return std::nullopt;
    return parse_u64(s);
}

}  // namespace

std::optional<StatFields> parse_stat_line(std::string_view line) {
    size_t close = line.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = line.substr(close + 1);
    // Tokens after the name: field 3 (state) first, field 4 (parent), ..., field 22 (start time).
    size_t i = 0;
    while (fields.size() < 20) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\n')) ++i;
        if (i == rest.size()) break;
        size_t end = i;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n') ++end;
        fields.push_back(rest.substr(i, end - i));
        i = end;
    }
    if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
    auto parent = decimal(fields[1]);
    auto start = decimal(fields[19]);
    if (!parent || *parent > UINT32_MAX || !start) return std::nullopt;
    return StatFields{fields[0][0], static_cast<Pid>(*parent), *start};
}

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

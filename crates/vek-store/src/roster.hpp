// The node daemon's roster of subnet members (<home>/identity/roster.json), read only. Reading is
// forgiving: a file that is missing, unreadable or malformed anywhere reads as an empty roster.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "json/src/json.hpp"

namespace quarn {

struct RosterEntry {
    std::string pubkey_hex;  // 64 hex digits, not checked here
    std::string subnet;
    std::string label;
    std::string machine_id;
    std::optional<json::Value> address;  // opaque; null reads as absent
    std::string last_seen;               // a stamp, not interpreted
    uint64_t lease_epoch = 0;
};

struct Tombstone {
    std::string pubkey_hex;
    std::string subnet;
    std::string stamp;
};

struct RosterStore {
    std::vector<RosterEntry> members;
    std::vector<Tombstone> tombstones;
};

// Never fails and never prints.
RosterStore load_roster(const std::string& path);
// load_roster(roster_path(env)).
RosterStore load_default_roster(const Env& env);

// Whether a tombstone names exactly this subnet and key (byte for byte, case-sensitive).
bool is_tombstoned(const RosterStore& roster, std::string_view subnet, std::string_view pubkey_hex);

}  // namespace quarn

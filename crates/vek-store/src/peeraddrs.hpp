// The last known addresses of the node's peers (<home>/identity/peer-addrs.json), read only. A file
// that is missing, unreadable or malformed reads as an empty store.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "json/src/json.hpp"

namespace quarn {

struct PeerAddrStore {
    // A node's public-key hex to its address, held unchanged (member order and number texts
    // included) so it can be handed on as it was read; a repeated key keeps its last value.
    std::map<std::string, json::Value> addrs;
    std::set<std::string> suspect;
};

// Never fails and never prints.
PeerAddrStore load_peer_addrs(const std::string& path);
// load_peer_addrs(peer_addrs_path(env)).
PeerAddrStore load_default_peer_addrs(const Env& env);

// The address stored under exactly this key (case-sensitive), or null when there is none.
const json::Value* lookup_peer_addr(const PeerAddrStore& store, std::string_view key);

}  // namespace quarn

/*
 * Reads the peer-address store from its JSON file through the shared forgiving loader, and answers
 * lookups by exact key; nothing here writes the file.
 */
#include "vek-store/src/peeraddrs.hpp"

#include "base/io.hpp"
#include "json/src/record.hpp"
#include "vek-store/src/perch.hpp"
#include "vek-store/src/store_file.hpp"

namespace quarn {

// Both members are optional, so a file that has only one of them decodes with the other left empty
// rather than failing.
static const json::Record<PeerAddrStore>& json_record(const PeerAddrStore*) {
    static const json::Record<PeerAddrStore> r{"PeerAddrStore",
                                               {
                                                   json::optional<&PeerAddrStore::addrs>("addrs"),
                                                   json::optional<&PeerAddrStore::suspect>("suspect"),
                                               }};
    return r;
}

PeerAddrStore load_peer_addrs(const std::string& path) {
    return load_store_or_empty<PeerAddrStore>(path);
}

PeerAddrStore load_default_peer_addrs(const Env& env) {
    return load_peer_addrs(peer_addrs_path(env));
}

const json::Value* lookup_peer_addr(const PeerAddrStore& store, std::string_view key) {
    // The map is ordered by std::string alone, so the view is copied into a string for the search.
    auto it = store.addrs.find(std::string(key));
    return it == store.addrs.end() ? nullptr : &it->second;
}

}  // namespace quarn

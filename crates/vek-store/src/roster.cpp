/*
 * Reads the roster file through the shared forgiving loader, with decoding driven by one JSON
 * record description per type, and checks tombstones by exact subnet and key. Whenever the decode
 * reports failure, the loader returns an empty store, so callers never have to handle an error.
 */
#include "vek-store/src/roster.hpp"

#include "base/io.hpp"
#include "json/src/record.hpp"
#include "vek-store/src/perch.hpp"
#include "vek-store/src/store_file.hpp"

namespace quarn {

// Every field but address is required, so an entry that lacks any of them fails the decode, and
// with it the whole roster reads as empty.
static const json::Record<RosterEntry>& json_record(const RosterEntry*) {
    static const json::Record<RosterEntry> r{"RosterEntry",
                                             {
                                                 json::required<&RosterEntry::pubkey_hex>("pubkey_hex"),
                                                 json::required<&RosterEntry::subnet>("subnet"),
                                                 json::required<&RosterEntry::label>("label"),
                                                 json::required<&RosterEntry::machine_id>("machine_id"),
                                                 json::optional<&RosterEntry::address>("address"),
                                                 json::required<&RosterEntry::last_seen>("last_seen"),
                                                 json::required<&RosterEntry::lease_epoch>("lease_epoch"),
                                             }};
    return r;
}

// A tombstone needs all three fields; its stamp is kept as text and never compared by time here.
static const json::Record<Tombstone>& json_record(const Tombstone*) {
    static const json::Record<Tombstone> r{"Tombstone",
                                           {
                                               json::required<&Tombstone::pubkey_hex>("pubkey_hex"),
                                               json::required<&Tombstone::subnet>("subnet"),
                                               json::required<&Tombstone::stamp>("stamp"),
                                           }};
    return r;
}

// Both lists may be absent from the file and then read as empty.
static const json::Record<RosterStore>& json_record(const RosterStore*) {
    static const json::Record<RosterStore> r{"RosterStore",
                                             {
                                                 json::optional<&RosterStore::members>("members"),
                                                 json::optional<&RosterStore::tombstones>("tombstones"),
                                             }};
    return r;
}

RosterStore load_roster(const std::string& path) {
    return load_store_or_empty<RosterStore>(path);
}

RosterStore load_default_roster(const Env& env) {
    return load_roster(roster_path(env));
}

bool is_tombstoned(const RosterStore& roster, std::string_view subnet, std::string_view pubkey_hex) {
    // A linear scan that needs both fields to match: the same key tombstoned in another subnet
    // does not count here, and duplicate tombstones change nothing.
    for (const Tombstone& t : roster.tombstones)
        if (t.subnet == subnet && t.pubkey_hex == pubkey_hex) return true;
    return false;
}

}  // namespace quarn

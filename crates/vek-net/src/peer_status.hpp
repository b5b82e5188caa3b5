// Asking one peer, through the broker, for its update status, and the verdict on that peer for a
// rollout target. Also the endpoint address a dial needs, made from a node id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "json/src/json.hpp"
#include "vek-net/src/brain.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {

// The part of a peer's `status` record the verdict uses.
struct PeerStatus {
    std::optional<uint64_t> staged_version;
    std::optional<uint64_t> applied_version;
    std::optional<std::string> channel;
    std::optional<std::string> last_outcome;
    bool operator==(const PeerStatus&) const = default;
};

// The verdict on one node; `version` and `text` carry what the kind says, nothing otherwise.
struct ConvergeState {
    enum class Kind {
        Applied,                   // version: the applied version
        NotPinned,                 // text: the node's channel
        StagedAwaitingConsent,     // version: the staged version
        BlockedByBrokerResources,  //
        Rejected,                  // text: the reason
        Pending,                   //
        Offline,                   //
    };
    Kind kind = Kind::Offline;
    uint64_t version = 0;
    std::string text;

    static ConvergeState applied(uint64_t v) { return {Kind::Applied, v, {}}; }
    static ConvergeState not_pinned(std::string channel) { return {Kind::NotPinned, 0, std::move(channel)}; }
    static ConvergeState staged(uint64_t v) { return {Kind::StagedAwaitingConsent, v, {}}; }
    static ConvergeState blocked() { return {Kind::BlockedByBrokerResources, 0, {}}; }
    static ConvergeState rejected(std::string reason) { return {Kind::Rejected, 0, std::move(reason)}; }
    static ConvergeState pending() { return {Kind::Pending, 0, {}}; }
    static ConvergeState offline() { return {Kind::Offline, 0, {}}; }
    bool operator==(const ConvergeState&) const = default;
};

inline constexpr std::string_view kPeerClosedWithoutStatus =
    "peer closed without a status (pre-status-wire responder?)";

// Opens a durable stream on the broker's connection `conn_id`, subscribes to it from 0, sends one
// `status_query` line ("upds-{stream id}", finish set) and waits, within one deadline of the
// brain's read time-out, for the `status` record with that id. The stream's end before it is kind
// Other (kPeerClosedWithoutStatus); an "error" event is kind Other with its message; the brain's
// own errors come back unchanged. The stream is left open.
IoResult<PeerStatus> query_peer_status(Brain& brain, uint64_t conn_id);

// First match wins: no status or no channel -> Offline; another channel -> NotPinned; applied at
// or past the target -> Applied; staged at or past it -> Blocked (outcome contains
// "BrokerBreaking") or StagedAwaitingConsent; outcome "rejected:..." -> Rejected; else Pending.
ConvergeState converge_state(uint64_t target_version, std::string_view expected_channel,
                             const std::optional<PeerStatus>& status);
bool is_applied(const ConvergeState& state);

// A node's network address: its key and its direct transport addresses (none known here).
struct EndpointAddr {
    IdentityPublicKey id;
    json::Array addrs;
};
// The id read as 64 hex digits of a curve point (either case), or none.
std::optional<EndpointAddr> endpoint_addr_from_id(std::string_view id);
// {"id":"<64 lowercase hex>","addrs":[]}, or none.
std::optional<json::Value> peer_addr_json_from_id(std::string_view id);
using PeerResolver = std::function<std::optional<json::Value>(std::string_view)>;
// peer_addr_json_from_id as a function object.
PeerResolver peer_id_resolver();

}  // namespace quarn

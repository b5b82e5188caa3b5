/*
 * Asks one peer, through a broker stream, for its update status, and turns such a status into a
 * rollout verdict. query_peer_status opens a stream, subscribes to it, and sends one status_query
 * line whose id is built from the stream id. It then reads brain events until one of these
 * happens: a status with that id arrives, that stream ends, an error event comes, or reading
 * fails. converge_state applies ordered checks to the optional status. The address helpers read a
 * hex node id into a key with no known addresses, and render that as JSON.
 */
#include "vek-net/src/peer_status.hpp"

#include "vek-net/src/update.hpp"

namespace quarn {

IoResult<PeerStatus> query_peer_status(Brain& brain, uint64_t conn_id) {
    auto opened = brain.net_stream_open(conn_id, std::nullopt);
    if (!opened) return Err{opened.error()};
    const uint64_t stream = opened->stream_id;
    if (auto sub = brain.net_stream_subscribe(stream, 0); !sub) return Err{sub.error()};
    // Tying the id to the stream (stream 7 gives "upds-7") lets the loop below skip status records
    // that answer some other query.
    const std::string upd_id = "upds-" + std::to_string(stream);
    const std::string line = encode_ndjson(UpdStatusQuery{upd_id});
    if (auto sent = brain.net_stream_send(stream, line, std::nullopt, true); !sent) return Err{sent.error()};

    NdjsonDecoder decoder;
    // The deadline is fixed once before the loop, so events for other streams do not stretch the
    // wait.
    const ReadDeadline deadline = brain.read_deadline();
    for (;;) {
        auto event = brain.read_event_until(deadline);
        if (!event) return Err{event.error()};
        if (auto* data = std::get_if<BrainStreamData>(&*event)) {
            if (data->stream_id != stream) continue;
            // The decoder lives across events, so a record split over two data events is joined;
            // lines that fail to decode are dropped.
            for (UpdRecord& record : decoder.push(data->data)) {
                auto* status = std::get_if<UpdStatus>(&record);
                // The first matching status returns at once; any records after it in the same
                // chunk are discarded.
                if (!status || status->upd_id != upd_id) continue;
                return PeerStatus{status->staged_version, status->applied_version, std::move(status->channel),
                                  std::move(status->last_outcome)};
            }
        } else if (auto* eof = std::get_if<NetStreamEof>(&*event)) {
            if (eof->stream_id == stream)
                return Err{IoErr::make(IoKind::Other, std::string(kPeerClosedWithoutStatus))};
        } else if (auto* error = std::get_if<BrainError>(&*event)) {
            // An error event ends the query whichever stream it concerns; any other event kind
            // loops back.
            return Err{IoErr::make(IoKind::Other, std::move(error->message))};
        }
    }
}

ConvergeState converge_state(uint64_t target_version, std::string_view expected_channel,
                             const std::optional<PeerStatus>& status) {
    // Channel is checked before versions, so a node on another channel is NotPinned even if it has
    // applied the target.
    if (!status || !status->channel) return ConvergeState::offline();
    if (*status->channel != expected_channel) return ConvergeState::not_pinned(*status->channel);
    // Target 5 with applied 6 gives Applied(6); with applied 4 and staged 5, the staged test below
    // decides.
    if (status->applied_version && *status->applied_version >= target_version)
        return ConvergeState::applied(*status->applied_version);
    if (status->staged_version && *status->staged_version >= target_version) {
        if (status->last_outcome && status->last_outcome->find("BrokerBreaking") != std::string::npos)
            return ConvergeState::blocked();
        return ConvergeState::staged(*status->staged_version);
    }
    constexpr std::string_view kRejected = "rejected:";
    // Reached only when no version meets the target: "rejected:bad sig" gives Rejected("bad sig").
    if (status->last_outcome && status->last_outcome->starts_with(kRejected))
        return ConvergeState::rejected(status->last_outcome->substr(kRejected.size()));
    return ConvergeState::pending();
}

bool is_applied(const ConvergeState& state) {
    return state.kind == ConvergeState::Kind::Applied;
}

std::optional<EndpointAddr> endpoint_addr_from_id(std::string_view id) {
    // from_hex already insists on a curve point, which is all the network layer's key reading
    // would check again.
    auto key = IdentityPublicKey::from_hex(id);
    if (!key) return std::nullopt;
    return EndpointAddr{*key, {}};
}

std::optional<json::Value> peer_addr_json_from_id(std::string_view id) {
    auto addr = endpoint_addr_from_id(id);
    if (!addr) return std::nullopt;
    json::Value v = json::Object{};
    v.set("id", json::Value(addr->id.to_hex()));
    v.set("addrs", json::Value(addr->addrs));
    return v;
}

PeerResolver peer_id_resolver() {
    return [](std::string_view id) { return peer_addr_json_from_id(id); };
}

}  // namespace quarn

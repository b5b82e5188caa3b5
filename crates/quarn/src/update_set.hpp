// Signing an update set and checking it against its own key before anyone else sees it: the step
// release-publish and debug-rollout share. Every failure is a stop (exit 101).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "vek-daemon/src/release.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {

// now + days x 86,400,000; stops "--expires-days <n>: expiry overflows u64 milliseconds" rather
// than wrap to an expiry in the past.
uint64_t checked_expiry_ms(uint64_t now_ms, uint64_t days);

// The metadata as compact JSON and its signature (128 lowercase hex digits). Stops "serialize
// update set" when a text of the metadata is not valid UTF-8 (no JSON reader would take it).
SignedUpdateSet sign_update_set(const IdentityKey& key, const UpdateSetMetadata& metadata);

// The stop texts of one signer's self-check.
struct SelfCheckTexts {
    std::string_view key_parses;       // "public key parses"
    std::string_view artifact_failed;  // after "{target}: ", before ": {display}"
};

// Verifies `set` with a trust store that holds only `key` under `key_id`, pins `channel`, has no
// revoked ids, current version 0 and the time `now_ms`; then each artifact's digest (platform to
// its SHA-256 in lowercase hex, in platform order) against the verified metadata. Returns the verified
// metadata. Stops "freshly signed update set verifies: {debug form}" or with the texts given.
UpdateSetMetadata verify_own_update_set(const IdentityKey& key, std::string_view key_id,
                                        std::string_view channel, uint64_t now_ms, const SignedUpdateSet& set,
                                        const std::map<std::string, std::string>& digests,
                                        const SelfCheckTexts& texts);

// The platforms of verified metadata joined by "," in their order.
std::string joined_platforms(const UpdateSetMetadata& metadata);

}  // namespace quarn

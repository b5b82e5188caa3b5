// Signing release artifacts into `<file name>.release.json` beside each one, and the options that
// say how: the work release-sign and release-publish share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/src/args.hpp"
#include "quarn/src/ctx.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {

// The options release-sign and release-publish share. A missing or unreadable --key-id or
// --version value leaves it unset; an --expires-days without a readable value stops.
struct SigningOptions {
    std::optional<std::string> key_id;
    std::optional<uint64_t> version;
    uint64_t days = 365;
};
// The rules that read those options into `o`, for a command's option table.
std::vector<OptionRule> signing_option_rules(SigningOptions& o);

// Signs each artifact, in order, into a SignedRelease written beside it by atomic replacement (a
// link at `<artifact>.release.json` is replaced, not followed); the artifact is hashed as a stream
// and must be a regular file. Prints a "signed" line for each and returns the written paths. All
// files of one call carry the same expiry, now + days; an expiry beyond u64 milliseconds stops
// before anything is read. A failing read or write stops the run, leaving the files of earlier
// artifacts in place.
std::vector<std::string> sign_artifacts(Ctx& ctx, const IdentityKey& key, std::string_view key_id,
                                        uint64_t version, uint64_t days, std::string_view product_version,
                                        const std::vector<std::string>& artifacts);

}  // namespace quarn

// release-sign and release-verify: signing release artifacts into `<file name>.release.json`
// beside each one, and checking such a file (and its artifact) against the release keys.
#pragma once

#include <span>
#include <string>

#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {

// The keys file release-verify consults: <temp>/vek-release-verify-no-such-keys.json.
std::string release_verify_keys_path(const Env& env);

// release-verify with another key table in place of BUILTIN_RELEASE_KEYS.
void release_verify_with_keys(Ctx& ctx, const Words& words, std::span<const ReleaseKeyEntry> keys);

}  // namespace quarn

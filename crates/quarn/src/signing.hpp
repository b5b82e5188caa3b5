// The release and debug signing keys, made at run time from seeds handed over through the
// environment (never from a file). Every failure is a stop (exit 101) whose text never holds the
// seed or any of its bytes.
#pragma once

#include <string>
#include <string_view>

#include "quarn/src/ctx.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {

// 64 hex digits (either case; a two-byte piece may also be "+" and one digit) to the key of that
// seed. Stops "seed is hex: …" at the first bad piece, then "seed is 32 bytes: got N bytes".
IdentityKey signing_key_from_seed_hex(std::string_view text);

// The seed printed by `sh -c "$VEK_RELEASE_SEED_CMD"` (trimmed) when that variable is set, else the
// value of VEK_RELEASE_SEED (untrimmed). The command runs at most once per call, bounded as every
// captured child (base/process.hpp): a stream past its limit stops with "seed command output
// exceeds 64 MiB". A failing command's stderr is shown with every run of 64 or more hex digits
// replaced by "<redacted>" and its control characters escaped.
IdentityKey release_signing_key(const Ctx& ctx);

// The seed in VEK_DEBUG_RELEASE_SEED (untrimmed).
IdentityKey debug_signing_key(const Ctx& ctx);

}  // namespace quarn

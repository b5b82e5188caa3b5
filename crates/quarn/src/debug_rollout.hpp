// debug-rollout: turning locally built binaries into a signed debug update set, with provenance,
// checked against its own key and staged in a release cache for peers pinned to the debug channel.
// The version it used is remembered in a small state file, so the next run takes the next one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "platform/file_lock.hpp"
#include "quarn/src/ctx.hpp"
#include "vek-daemon/src/release.hpp"

namespace quarn {

// The version after the one in the state file: its member `version` when that is an unsigned
// integer, else the whole document when it is one, else 0 (also for a missing file), plus one.
// Stops "read debug rollout state: …" for a file that is there but cannot be read or parsed, and
// "debug rollout version overflow" when there is no next version.
uint64_t next_debug_version(const std::string& state_path);

// Creates the state file's folder and waits for the file's update lock (lock_for_update). Stops
// "create debug state dir: …" or "lock debug rollout state: …".
platform::FileLock lock_debug_state(const std::string& state_path);

// Creates the file's folder and replaces the file atomically with {"version":N}. Stops "create
// debug state dir: …" or "write debug rollout state: …".
void write_debug_state(const std::string& state_path, uint64_t version);

// An --artifact word cut at its first "=" into target and path (either may be empty); stops
// "--artifact must be <rust-target-triple=path>" without one.
std::pair<std::string, std::string> parse_artifact_arg(std::string_view word);

// Builds the vek executable with cargo in `root` (the debug seed kept from cargo and everything it
// runs) and returns its path in the target folder cargo used. A failed build stops.
std::string build_current_binary(Ctx& ctx, const std::string& root);

// git's standard output in `root`, lossily decoded and trimmed; none when git cannot start or
// fails. git never sees the debug seed.
std::optional<std::string> rollout_git_stdout(const Ctx& ctx, const std::string& root,
                                              const std::vector<std::string>& args);

// COMPUTERNAME, else HOSTNAME (each only when set and UTF-8); none when the value taken is blank.
// The value is not trimmed.
std::optional<std::string> build_host_name(const Env& env);

// The debug set's metadata; the expiry is now + days (stops when that overflows).
UpdateSetMetadata debug_update_set_metadata(uint64_t version, std::string_view channel,
                                            std::string_view product_version, uint64_t days, uint64_t now_ms,
                                            std::string_view key_id,
                                            std::map<std::string, UpdateArtifactMetadata> artifacts,
                                            UpdateSetProvenance provenance);

}  // namespace quarn

// release-publish: finishing a draft release. Its binaries are checked against the draft's
// SHA256SUMS, signed, gathered into one signed update set, uploaded beside the draft's assets, and
// only then is the draft published. Nothing is signed before every checksum has passed, and
// nothing is uploaded after a failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "quarn/src/ctx.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {

// A release binary's asset name and the target triple it is entered under in an update set.
struct AssetTarget {
    std::string_view target;
    std::string_view asset;
};

inline constexpr std::array<AssetTarget, 3> RELEASE_ASSET_TARGETS = {{
    {"x86_64-pc-windows-msvc", "vek-x86_64-windows.exe"},
    {"x86_64-unknown-linux-gnu", "vek-x86_64-linux"},
    {"x86_64-unknown-linux-musl", "vek-x86_64-linux-musl"},
}};

// The target of the first row whose asset name equals `name` byte for byte; stops
// "unknown release asset {name} — no target-triple mapping" otherwise.
std::string_view target_for_asset(std::string_view name);

// Signs one update set (channel "stable") over `binaries` and the optional docs bundle, checks it
// against the key, writes it pretty to <out_dir>/update-set.json, prints the "built" line and
// returns the file's path. A second binary for the same target replaces the first.
std::string build_update_set(Ctx& ctx, const IdentityKey& key, std::string_view key_id, uint64_t version,
                             uint64_t days, std::string_view product_version,
                             const std::vector<std::string>& binaries, const std::optional<std::string>& docs,
                             const std::string& out_dir);

// The tag without one leading lowercase "v".
std::string release_product_version(std::string_view tag);

// A name that stays inside the folder it is joined to: not empty, not "." or "..", and holding no
// "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

// <temp>/vek-release-{tag}, every "/" and "\" of the tag replaced by "_" so the tag cannot lead
// the folder (which each run removes first) anywhere else.
std::string release_work_dir(const Env& env, std::string_view tag);

// Makes sure `path` is a real folder (not a link) owned by the effective user, and leaves it with
// mode 0700, so no other local user can swap a binary between its check and its signing. Stops
// "work folder {path}: not a private folder of this user" otherwise.
void require_private_work_dir(const std::string& path);

}  // namespace quarn

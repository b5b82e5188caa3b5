// The verdict on one build-cache slot: not a slot, held by a live lane, kept for its owner, or
// reclaimable. Whatever cannot be settled either way counts as in use or is kept.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/env.hpp"
#include "base/git.hpp"
#include "platform/dir_handle.hpp"
#include "platform/proc_probe.hpp"
#include "vek-poolguard/src/stamp.hpp"

namespace quarn::poolguard {

struct NotASlot {
    bool operator==(const NotASlot&) const = default;
};
struct InUse {
    std::string lane_label;
    std::string reason;
    uint32_t holder_pid;
    bool operator==(const InUse&) const = default;
};
struct Kept {
    std::string reason;
    bool operator==(const Kept&) const = default;
};
struct Reclaimable {
    std::string reason;
    bool operator==(const Reclaimable&) const = default;
};
using SlotVerdict = std::variant<NotASlot, InUse, Kept, Reclaimable>;

struct NotLanded {
    std::string text;
    bool operator==(const NotLanded&) const = default;
};
struct Done {
    std::string text;  // made for the reader of this code; never shown
    bool operator==(const Done&) const = default;
};
struct LaneUnknown {
    bool operator==(const LaneUnknown&) const = default;
};
using LaneVerdict = std::variant<NotLanded, Done, LaneUnknown>;

// --- git in a folder: `git -C <repo> <args...>`, output captured, the given environment.

// Its stdout as bytes, or how it failed.
Result<std::string, GitError> git_in(const Env& env, const std::string& repo,
                                     const std::vector<std::string>& args);
bool git_ok(const Env& env, const std::string& repo, const std::vector<std::string>& args);
// Standard output, lossy-decoded and trimmed, when git succeeded and printed something.
std::optional<std::string> git_stdout(const Env& env, const std::string& repo,
                                      const std::vector<std::string>& args);

enum class Ancestry { Yes, No, Unknown };
// `merge-base --is-ancestor a b`: exit 0 yes, 1 no, anything else (or no start) unknown.
Ancestry git_is_ancestor(const Env& env, const std::string& repo, const std::string& a, const std::string& b);
bool git_commit_exists(const Env& env, const std::string& repo, const std::string& rev);

struct Mainline {
    std::string name;  // "origin/main" or "main"
    std::string commit;
};
std::optional<Mainline> resolve_mainline(const Env& env, const std::string& repo);

// The first 12 characters (all of a shorter id).
std::string short_commit(std::string_view id);

// The slot's parent folder as text when it holds a file Cargo.toml, an entry .git of any kind, or
// a file Cargo.lock; none otherwise, and for a root or a bare name.
std::optional<std::string> enclosing_source_tree(const std::string& slot);

// Whether the lane that holds the slot has landed on the mainline, asked of git in the owner tree.
LaneVerdict git_lane_verdict(const Env& env, const std::string& owner_tree, const Holder& holder);

using LaneCheck = std::function<LaneVerdict(const std::string& owner_tree, const Holder& holder)>;
using LivenessProbe = std::function<platform::Liveness(platform::Pid)>;

// The verdict on the slot folder held open as `slot`, found at `folder`, with the lane check and the
// liveness probe given. Its tag and stamp are read through `slot`, so the verdict is on that folder
// whatever has been renamed meanwhile.
SlotVerdict classify_slot_with(const platform::DirHandle& slot, const std::string& folder, size_t link_count,
                               const LaneCheck& lane_check,
                               const LivenessProbe& liveness = platform::process_liveness);
// The same on the folder opened at `folder`; NotASlot when it cannot be opened.
SlotVerdict classify_slot_with(const std::string& folder, size_t link_count, const LaneCheck& lane_check,
                               const LivenessProbe& liveness = platform::process_liveness);
// With git's lane verdict (in `env`) and the system's process list.
SlotVerdict classify_slot(const Env& env, const platform::DirHandle& slot, const std::string& folder,
                          size_t link_count);

}  // namespace quarn::poolguard

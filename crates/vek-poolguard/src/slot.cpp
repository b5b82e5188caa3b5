/*
 * Decides what a build-cache slot is by reading its cache tag and owner stamp through an open
 * handle, then asking a liveness probe about the holder pid and a lane check about the holder's
 * branch, and folding the answers into one SlotVerdict. The git helpers run git in the owner tree
 * and reduce its exit to yes, no or unknown. git_lane_verdict chains them to tell whether the
 * lane's tip has reached the mainline. An unreadable stamp, or a holder pid that cannot be
 * resolved, counts as in use rather than reclaimable.
 */
#include "vek-poolguard/src/slot.hpp"

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"

namespace quarn::poolguard {

Result<std::string, GitError> git_in(const Env& env, const std::string& repo,
                                     const std::vector<std::string>& args) {
    return git(env, GitCall(args).in_repo(repo));
}

bool git_ok(const Env& env, const std::string& repo, const std::vector<std::string>& args) {
    return git_in(env, repo, args).ok();
}

std::optional<std::string> git_stdout(const Env& env, const std::string& repo,
                                      const std::vector<std::string>& args) {
    auto out = git_in(env, repo, args);
    if (!out) return std::nullopt;
    // Output that is empty after trimming is treated like a failed call, so a rev-parse that
    // prints nothing reads as none.
    std::string text(trim(lossy_utf8(*out)));
    if (text.empty()) return std::nullopt;
    return text;
}

Ancestry git_is_ancestor(const Env& env, const std::string& repo, const std::string& a,
                         const std::string& b) {
    auto r = git_in(env, repo, {"merge-base", "--is-ancestor", a, b});
    if (r) return Ancestry::Yes;
    if (r.error().exit_code == 1) return Ancestry::No;
    return Ancestry::Unknown;
}

bool git_commit_exists(const Env& env, const std::string& repo, const std::string& rev) {
    // The ^{commit} suffix peels the revision, so an id naming a tree or blob fails this check
    // just as an unknown id does.
    return git_ok(env, repo, {"cat-file", "-e", rev + "^{commit}"});
}

std::optional<Mainline> resolve_mainline(const Env& env, const std::string& repo) {
    // origin/main is tried before main, so the remote-tracking branch wins when both resolve.
    for (const char* name : {"origin/main", "main"})
        if (auto id = git_stdout(env, repo, {"rev-parse", "--verify", "--quiet", name}))
            return Mainline{name, *id};
    return std::nullopt;
}

std::string short_commit(std::string_view id) {
    return std::string(id.substr(0, 12));
}

std::optional<std::string> enclosing_source_tree(const std::string& slot) {
    auto up = parent(slot);
    if (!up || up->empty()) return std::nullopt;
    bool source_tree = is_file(join(*up, "Cargo.toml")) || entry_exists(join(*up, ".git")) ||
                       is_file(join(*up, "Cargo.lock"));
    if (!source_tree) return std::nullopt;
    return lossy_utf8(*up);
}

LaneVerdict git_lane_verdict(const Env& env, const std::string& owner_tree, const Holder& holder) {
    // Without a recorded base, or with a base the owner tree's repository does not know, nothing
    // can be said about landing.
    if (!holder.lane_base || !git_commit_exists(env, owner_tree, *holder.lane_base)) return LaneUnknown{};
    const std::string& base = *holder.lane_base;
    // With no branch recorded, the base itself is the tip tested against the mainline below.
    std::string tip = base;
    if (const auto& branch = holder.lane_branch) {
        auto at = git_stdout(env, owner_tree, {"rev-parse", "--verify", "--quiet", "refs/heads/" + *branch});
        // A deleted lane branch counts as finished work, not as unknown.
        if (!at) return Done{"lane branch " + *branch + " no longer exists"};
        tip = *at;
        // The branch must still contain the claimed base; otherwise its current tip belongs to
        // other work and says nothing about this lane.
        switch (git_is_ancestor(env, owner_tree, base, tip)) {
            case Ancestry::Unknown:
                return LaneUnknown{};
            case Ancestry::No:
                return Done{
                    "branch " + *branch + " no longer carries the claimed base " + short_commit(base) +
                    " — the branch name was re-pointed onto other work, which is the branch-level twin of a recycled pid"};
            case Ancestry::Yes:
                break;
        }
    }
    auto mainline = resolve_mainline(env, owner_tree);
    if (!mainline) return LaneUnknown{};
    // Worked case: tip abc… reachable from origin/main gives Done; not reachable gives NotLanded;
    // a git failure gives LaneUnknown.
    switch (git_is_ancestor(env, owner_tree, tip, mainline->commit)) {
        case Ancestry::Unknown:
            return LaneUnknown{};
        case Ancestry::Yes:
            return Done{"lane tip " + short_commit(tip) + " is contained in " + mainline->name +
                        " — the lane landed"};
        case Ancestry::No:
            break;
    }
    return NotLanded{"lane tip " + short_commit(tip) + " is NOT contained in " + mainline->name +
                     " — the lane has not landed"};
}

namespace {

// Returns why the holder makes the slot in use, or none when the probe shows no such holder.
std::optional<std::string> liveness_reason(const Holder& h, const platform::Liveness& live) {
    std::string pid = std::to_string(h.holder_pid);
    if (const auto* alive = std::get_if<platform::Alive>(&live)) {
        // Another creation time under the same pid is another process that got the id later.
        if (!h.holder_started_at || *h.holder_started_at == alive->created)
            return "holder pid " + pid + " is live";
        return std::nullopt;
    }
    // Any liveness other than Alive or UnknownLiveness gives no reason.
    if (std::holds_alternative<platform::UnknownLiveness>(live))
        return "holder pid " + pid + " cannot be resolved either way, which counts as in use here";
    return std::nullopt;
}

}  // namespace

SlotVerdict classify_slot_with(const platform::DirHandle& slot, const std::string& folder, size_t link_count,
                               const LaneCheck& lane_check, const LivenessProbe& liveness) {
    auto tag = read_cache_tag(slot);
    // A missing tag, or one lacking the signature, ends the check before the stamp is read.
    if (!tag || !is_cache_tag(*tag)) return NotASlot{};

    auto read = read_owner_stamp(slot);
    // A stamp that exists but cannot be read is InUse with pid 0, since no holder is known.
    if (!read)
        return InUse{
            "<unreadable stamp>",
            "owner stamp cannot be read: " + read.error().display() + ", which counts as in use here", 0};
    const auto& stamp = *read;
    // For unstamped slots, an enclosing source tree is checked first, then links. For example,
    // /w/target beside /w/Cargo.toml is Kept as /w.
    if (!stamp) {
        if (auto tree = enclosing_source_tree(folder)) return Kept{*tree};
        if (link_count != 0)
            return Kept{"<unstamped, " + std::to_string(link_count) + " link(s) point here>"};
        return Reclaimable{"no owner stamp, no enclosing source tree, and nothing links to it"};
    }
    if (const auto& h = stamp->holder) {
        auto live = liveness_reason(*h, liveness(h->holder_pid));
        // The lane is asked even when the holder already decided it: the check is cheap next to
        // the sweep, and its git calls then happen the same way on every run.
        auto lane = lane_check(stamp->owner_tree, *h);
        // The liveness reason takes precedence; NotLanded only supplies the reason when the holder
        // is not live, and Done or LaneUnknown add none.
        std::optional<std::string> reason = live;
        if (!reason)
            if (const auto* nl = std::get_if<NotLanded>(&lane)) reason = nl->text;
        if (reason) return InUse{h->lane_label, *reason, h->holder_pid};
    }
    // Reached with no holder, or with a holder neither live nor on an unlanded lane: the slot
    // stays while its owner tree is a directory.
    if (is_dir(stamp->owner_tree)) return Kept{stamp->owner_tree};
    return Reclaimable{"owner tree " + stamp->owner_tree + " no longer exists"};
}

SlotVerdict classify_slot_with(const std::string& folder, size_t link_count, const LaneCheck& lane_check,
                               const LivenessProbe& liveness) {
    auto slot = platform::DirHandle::open(folder);
    // A folder that cannot be opened is not judged at all.
    if (!slot) return NotASlot{};
    return classify_slot_with(*slot, folder, link_count, lane_check, liveness);
}

SlotVerdict classify_slot(const Env& env, const platform::DirHandle& slot, const std::string& folder,
                          size_t link_count) {
    return classify_slot_with(slot, folder, link_count, [&env](const std::string& tree, const Holder& h) {
        return git_lane_verdict(env, tree, h);
    });
}

}  // namespace quarn::poolguard

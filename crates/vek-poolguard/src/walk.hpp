// A depth-first walk of a folder tree through handles, at any depth with a bounded number of them
// open: the levels from the start down to where the walk stands are kept on a stack of small
// records, and past the budget a level's handle is closed and opened again, by name from an open
// level above it, when the walk needs it back. Every such reopening checks that each folder on the
// way is the one met on the way down; a folder renamed or swapped since is never walked into.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "platform/dir_handle.hpp"

namespace quarn::poolguard {

// Handles a walk keeps open at most, with its start's: enough that a tree a few dozen levels deep is
// never reopened, few enough that many walks at once stay far below a process's limit.
inline constexpr size_t kWalkHandleBudget = 32;

// What a walk left when it gave up on a folder it could not find again as it was.
IoErr walk_changed_error();

class FolderWalk {
  public:
    // A level of the walk: the folder's name in the one above, its identity as met on the way down,
    // its handle while open, and the names below it still to visit (the caller fills and takes them).
    struct Level {
        std::string name;
        platform::FileIdentity identity;
        std::optional<platform::DirHandle> dir;
        std::vector<std::string> pending;
        size_t next = 0;

        bool done() const { return next == pending.size(); }
        std::string take() { return std::move(pending[next++]); }
    };

    // A walk standing at `start`, whose identity is `identity`; its handle is never closed.
    FolderWalk(platform::DirHandle start, platform::FileIdentity identity, size_t budget = kWalkHandleBudget);

    bool empty() const { return levels_.empty(); }
    // 0 at the start.
    size_t depth() const { return levels_.size() - 1; }
    Level& top() { return levels_.back(); }
    const Level& at(size_t depth) const { return levels_[depth]; }
    Level& at(size_t depth) { return levels_[depth]; }
    // The depths whose handle is open, ascending (0 first): a handful, whatever the depth.
    const std::vector<size_t>& open_depths() const { return open_levels_; }

    // The handle of the folder the walk stands at, opened again if it was closed. When a folder on
    // the way there is not the one met before, the levels from it down are dropped, changed() is set
    // and the error is walk_changed_error().
    IoResult<const platform::DirHandle*> top_dir();

    // Steps into the folder `name` inside the one the walk stands at, never through a link: its own
    // metadata on success. When the name cannot be opened, the walk stays where it was; when the
    // folder the walk stands at cannot be found again, it is as top_dir() says.
    IoResult<platform::NodeInfo> enter(const std::string& name);

    // Steps back up: the level left behind, its handle closed.
    Level leave();
    // Steps back up past every level whose names are all taken: whether the top has one left to take
    // (false once the walk is over).
    bool ascend() {
        while (!empty() && top().done()) leave();
        return !empty();
    }

    // Lists the folder the walk stands at: its folders become the level's pending names, and every
    // other entry but a link goes to `file(const platform::DirEntryInfo&)`. Nothing when the folder
    // cannot be found again (top_dir) or listed: the walk counts what it could read.
    template <class File>
    void list_top(File&& file) {
        auto dir = top_dir();
        if (!dir) return;
        auto entries = (*dir)->entries();
        if (!entries) return;
        Level& level = top();
        for (platform::DirEntryInfo& e : *entries) {
            if (e.kind == NodeKind::Dir)
                level.pending.push_back(std::move(e.name));
            else if (e.kind != NodeKind::Link)
                file(e);
        }
    }

    // Whether a folder was not found again as it was met: the tree changed under the walk.
    bool changed() const { return changed_; }

    // Handles opened, reopenings included: what the walk cost.
    size_t opens() const { return opens_; }

  private:
    IoResult<const platform::DirHandle*> reopen(size_t depth);
    void make_room(size_t keep);
    void mark_open(size_t depth);

    std::vector<Level> levels_;
    std::vector<size_t> open_levels_;  // the depths whose handle is open, ascending
    size_t budget_;
    size_t opens_ = 1;
    bool changed_ = false;
};

}  // namespace quarn::poolguard

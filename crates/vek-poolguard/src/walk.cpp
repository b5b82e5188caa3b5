#include "vek-poolguard/src/walk.hpp"

#include <algorithm>

namespace quarn::poolguard {

using platform::DirHandle;

IoErr walk_changed_error() {
    return IoErr::make(IoKind::Other, "a folder changed while it was walked: not the one entered before");
}

FolderWalk::FolderWalk(DirHandle start, platform::FileIdentity identity, size_t budget)
    : budget_(std::max<size_t>(budget, 2)) {
    levels_.push_back({"", identity, std::move(start), {}, 0});
    open_levels_.push_back(0);
}

// Closes one handle when the budget is spent, never the start's nor that of level `keep`. The one
// closed is the one whose neighbours among the open levels are nearest each other: the open levels
// then thin out with the distance from the top, so that climbing back up a deep tree reopens a
// short stretch at a time, never the whole way from the start.
void FolderWalk::make_room(size_t keep) {
    if (open_levels_.size() < budget_) return;
    size_t best = 0;
    size_t best_gap = 0;
    for (size_t k = 1; k < open_levels_.size(); ++k) {
        if (open_levels_[k] == keep) continue;
        size_t above = k + 1 < open_levels_.size() ? open_levels_[k + 1] : levels_.size();
        size_t gap = above - open_levels_[k - 1];
        if (best == 0 || gap < best_gap) {
            best = k;
            best_gap = gap;
        }
    }
    if (best == 0) return;
    levels_[open_levels_[best]].dir.reset();
    open_levels_.erase(open_levels_.begin() + static_cast<std::ptrdiff_t>(best));
}

void FolderWalk::mark_open(size_t depth) {
    open_levels_.insert(std::upper_bound(open_levels_.begin(), open_levels_.end(), depth), depth);
    ++opens_;
}

IoResult<const DirHandle*> FolderWalk::reopen(size_t depth) {
    // The deepest open level above it is where the way down starts again.
    size_t from = *std::prev(std::lower_bound(open_levels_.begin(), open_levels_.end(), depth));
    for (size_t d = from + 1; d <= depth; ++d) {
        make_room(d - 1);
        auto dir = levels_[d - 1].dir->open_dir(levels_[d].name);
        auto self = dir ? dir->stat_self() : IoResult<platform::NodeInfo>(Err{dir.error()});
        if (!self || self->identity() != levels_[d].identity) {
            // Neither this folder nor anything below it can be reached as it was: those levels go.
            changed_ = true;
            levels_.resize(d);
            return Err{walk_changed_error()};
        }
        levels_[d].dir.emplace(std::move(*dir));
        mark_open(d);
    }
    return &*levels_[depth].dir;
}

IoResult<const DirHandle*> FolderWalk::top_dir() {
    if (levels_.back().dir) return &*levels_.back().dir;
    return reopen(depth());
}

IoResult<platform::NodeInfo> FolderWalk::enter(const std::string& name) {
    auto parent = top_dir();
    if (!parent) return Err{parent.error()};
    make_room(depth());
    auto dir = (*parent)->open_dir(name);
    if (!dir) return Err{dir.error()};
    auto self = dir->stat_self();
    if (!self) return Err{self.error()};
    levels_.push_back({name, self->identity(), std::move(*dir), {}, 0});
    mark_open(depth());
    return self;
}

FolderWalk::Level FolderWalk::leave() {
    Level left = std::move(levels_.back());
    levels_.pop_back();
    if (left.dir) {
        open_levels_.pop_back();  // the deepest open level is the one left
        left.dir.reset();
    }
    return left;
}

}  // namespace quarn::poolguard

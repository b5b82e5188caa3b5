#include "vek-poolguard/src/pools.hpp"

#include <algorithm>
#include <optional>

#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "vek-poolguard/src/measure.hpp"
#include "vek-poolguard/src/walk.hpp"

namespace quarn::poolguard {

void find_pool_dirs(const std::string& folder, int depth, std::vector<std::string>& candidates,
                    std::vector<LinkRecord>& links) {
    if (depth > 3) return;
    auto entries = list_dir_sorted(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        std::string path = join(folder, e.name);
        switch (e.type) {
            case NodeKind::Link:
                if (auto target = platform::read_link(path)) links.push_back({path, std::move(*target)});
                break;
            case NodeKind::Dir:
                candidates.push_back(path);
                if (!entry_exists(join(path, "CACHEDIR.TAG")))
                    find_pool_dirs(path, depth + 1, candidates, links);
                break;
            case NodeKind::File:
            case NodeKind::Other:
                break;
        }
    }
}

namespace {

// The bytes below the folder open as `start`, as dir_size counts them. A folder that cannot be
// found again as it was met is left with what was counted of it.
uint64_t size_below(platform::DirHandle start, SeenFiles& seen) {
    auto self = start.stat_self();
    if (!self) return 0;
    FolderWalk walk(std::move(start), self->identity());
    uint64_t total = 0;
    auto count_top = [&] {
        walk.list_top([&](const platform::DirEntryInfo& e) {
            if (e.links == 1 || seen.emplace(e.device, e.inode).second) total += e.size;
        });
    };
    count_top();
    while (walk.ascend())
        if (walk.enter(walk.top().take())) count_top();
    return total;
}

}  // namespace

uint64_t dir_size(const std::string& folder, SeenFiles& seen) {
    // The folder named is followed, as the caller named it; nothing below it is.
    auto start = platform::DirHandle::open(folder);
    if (!start) return 0;
    return size_below(std::move(*start), seen);
}

uint64_t dir_size(const std::string& folder) {
    SeenFiles seen;
    return dir_size(folder, seen);
}

std::string human_bytes(uint64_t n) {
    double x = static_cast<double>(n);
    if (x >= 1073741824.0) return fmt_fixed(x / 1073741824.0, 2) + " GB";
    if (x >= 1048576.0) return fmt_fixed(x / 1048576.0, 1) + " MB";
    if (x >= 1024.0) return fmt_fixed(x / 1024.0, 0) + " KB";
    return std::to_string(n) + " B";
}

std::string normalize_path_text(std::string_view path) {
    std::string t = lossy_utf8(path);
    std::replace(t.begin(), t.end(), '\\', '/');
    if (t.starts_with("//?/")) t.erase(0, 4);
    while (t.ends_with('/')) t.pop_back();
    return to_lowercase(t);
}

bool same_path(std::string_view a, std::string_view b) {
    return normalize_path_text(a) == normalize_path_text(b);
}

namespace {

std::optional<std::string> real_folder(const std::string& path) {
    auto r = realpath_of(path);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

template <class T>
size_t occurrences(const std::vector<T>& sorted, const T& value) {
    auto [from, to] = std::equal_range(sorted.begin(), sorted.end(), value);
    return static_cast<size_t>(to - from);
}

}  // namespace

LinkIndex::LinkIndex(const std::vector<LinkRecord>& links) {
    texts_.reserve(links.size());
    for (const auto& l : links) {
        texts_.push_back(normalize_path_text(l.target));
        // A dangling link has no real folder and counts by its text only.
        if (auto real = real_folder(l.path)) {
            reals_.push_back(*real);
            both_.emplace_back(texts_.back(), std::move(*real));
        }
    }
    std::sort(texts_.begin(), texts_.end());
    std::sort(reals_.begin(), reals_.end());
    std::sort(both_.begin(), both_.end());
}

size_t LinkIndex::count(const std::string& folder) const {
    if (texts_.empty()) return 0;
    std::string text = normalize_path_text(folder);
    size_t n = occurrences(texts_, text);
    if (auto real = real_folder(folder))
        n += occurrences(reals_, *real) - occurrences(both_, std::pair(std::move(text), std::move(*real)));
    return n;
}

std::vector<size_t> link_counts(const std::vector<std::string>& candidates,
                                const std::vector<LinkRecord>& links) {
    LinkIndex index(links);
    std::vector<size_t> counts;
    counts.reserve(candidates.size());
    for (const auto& c : candidates) counts.push_back(index.count(c));
    return counts;
}

std::vector<SweepRow> sweep_rows(const std::string& root, const Classifier& classify,
                                 std::vector<LinkRecord>* links_out, const MeasureProgress& progress,
                                 size_t threads) {
    std::vector<std::string> candidates;
    std::vector<LinkRecord> links;
    find_pool_dirs(root, 0, candidates, links);
    auto counts = link_counts(candidates, links);
    std::vector<SweepRow> rows;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // A folder that cannot be opened has no tag that can be read: no pool.
        auto slot = platform::DirHandle::open(candidates[i]);
        if (!slot) continue;
        auto self = slot->stat_self();
        if (!self) continue;
        SlotVerdict verdict = classify(*slot, candidates[i], counts[i]);
        if (std::holds_alternative<NotASlot>(verdict)) continue;
        rows.push_back({candidates[i], std::move(verdict), 0, self->identity(), counts[i]});
    }
    // Measured after all are judged, so that progress can tell how many pools there are; a file
    // linked into several pools counts in the first one in walk order.
    std::vector<std::string> paths;
    paths.reserve(rows.size());
    for (const auto& row : rows) paths.push_back(row.path);
    auto sizes = measure_folders(paths, threads == 0 ? measuring_threads() : threads, progress);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].size_bytes = sizes[i];
    if (links_out) *links_out = std::move(links);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SweepRow& a, const SweepRow& b) { return a.size_bytes > b.size_bytes; });
    return rows;
}

bool is_reclaimable(const SlotVerdict& verdict, bool include_owned) {
    return std::holds_alternative<Reclaimable>(verdict) ||
           (include_owned && std::holds_alternative<Kept>(verdict));
}

bool is_reclaimable(const SweepRow& row, bool include_owned) {
    return is_reclaimable(row.verdict, include_owned);
}

std::string verdict_text(const SlotVerdict& verdict) {
    if (const auto* u = std::get_if<InUse>(&verdict))
        return "IN USE (lane " + u->lane_label + ", advisory holder pid " + std::to_string(u->holder_pid) +
               ") — " + u->reason;
    if (const auto* k = std::get_if<Kept>(&verdict)) return "owned by " + k->reason;
    if (const auto* r = std::get_if<Reclaimable>(&verdict)) return "ORPHANED — " + r->reason;
    return "not a pool";
}

std::vector<std::string> row_lines(const SweepRow& row, bool include_owned) {
    // Paths, labels and reasons come from the disk and from stamps anyone can write: their control
    // characters are escaped so that a row stays one line.
    std::string first =
        "  " + pad_left(human_bytes(row.size_bytes), 10) + "  " + escape_controls(lossy_utf8(row.path));
    if (is_reclaimable(row, include_owned)) first += "   [reclaimable]";
    return {first, "              " + escape_controls(verdict_text(row.verdict))};
}

namespace {

using platform::DirHandle;

// The names from the sweep root down to a candidate: the walk made each candidate by joining names
// onto the root's own text, so they are what follows it. Empty when the path is not below it.
std::vector<std::string> names_below(const std::string& root, const std::string& path) {
    std::string prefix = join(root, "");
    std::vector<std::string> names;
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return names;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    size_t at = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (!is_separator(rest[i])) continue;
        names.emplace_back(rest.substr(at, i - at));
        at = i + 1;
    }
    names.emplace_back(rest.substr(at));
    return names;
}

// What stops a reap before anything is deleted: a file system mounted inside the pool, a pool
// inside it that is not reclaimable in its own right, or a folder that changed while it was looked at.
struct Obstacle {
    enum Kind { Mounted, Inner, Changed } kind;
    std::string inner;
};

// The path of the folder a walk below `path` stands at.
std::string walk_path(const FolderWalk& walk, const std::string& path) {
    std::string p = path;
    for (size_t d = 1; d <= walk.depth(); ++d) p = join(p, walk.at(d).name);
    return p;
}

// The removal of one pool, through handles only, never leaving the pool's own mount. Both of its
// passes walk the pool with a bounded number of handles, whatever its depth.
class PoolRemoval {
  public:
    PoolRemoval(const ReapScope& scope, bool include_owned, const platform::NodeInfo& pool)
        : scope_(scope), include_owned_(include_owned), mount_(pool.mount_id), identity_(pool.identity()) {}

    std::optional<Obstacle> obstacle(const DirHandle& pool, const std::string& path) const {
        auto start = pool.open_dir(".");
        if (!start) return std::nullopt;  // the removal meets it again and reports it
        FolderWalk walk(std::move(*start), identity_);
        auto list_top = [&] {
            auto dir = walk.top_dir();
            if (!dir) return;
            auto names = (*dir)->names();
            if (!names) return;
            std::sort(names->begin(), names->end());
            walk.top().pending = std::move(*names);
        };
        list_top();
        while (walk.ascend()) {
            std::string name = walk.top().take();
            auto dir = walk.top_dir();
            if (!dir) break;
            auto info = (*dir)->stat(name);
            if (!info) continue;
            if (info->mount_id != mount_)
                return Obstacle{Obstacle::Mounted, join(walk_path(walk, path), name)};
            if (info->kind != NodeKind::Dir) continue;
            auto sub = walk.enter(name);
            if (!sub) {
                if (walk.changed()) break;
                continue;
            }
            if (sub->mount_id != mount_) return Obstacle{Obstacle::Mounted, walk_path(walk, path)};
            const DirHandle& sub_dir = **walk.top_dir();
            if (sub_dir.stat("CACHEDIR.TAG")) {
                std::string inner = walk_path(walk, path);
                SlotVerdict v = scope_.classify(sub_dir, inner, scope_.links.count(inner));
                if (!std::holds_alternative<NotASlot>(v) && !is_reclaimable(v, include_owned_))
                    return Obstacle{Obstacle::Inner, inner};
            }
            list_top();
        }
        if (walk.changed()) return Obstacle{Obstacle::Changed, path};
        return std::nullopt;
    }

    // Removes everything inside the pool. The tag goes last, and only when all else went: a reap
    // cut short leaves a folder that later sweeps still find as a pool. A folder that is not found
    // again as it was met stops the removal there: whatever took its place is not touched.
    void clear(const DirHandle& pool, const std::string& path) {
        auto start = pool.open_dir(".");
        if (!start) return note(start.error());
        FolderWalk walk(std::move(*start), identity_);
        clear_top(walk, path);
        while (!walk.empty() && !changed_) {
            auto& level = walk.top();
            if (!level.done()) {
                auto sub = walk.enter(level.take());
                if (!sub) {
                    if (walk.changed()) changed_ = true;
                    note(sub.error());
                } else if (sub->mount_id != mount_) {
                    // Swapped for a mount point since it was listed.
                    if (!mounted_) mounted_ = walk_path(walk, path);
                    walk.leave();
                } else {
                    clear_top(walk, path);
                }
                continue;
            }
            if (walk.depth() == 0) break;
            FolderWalk::Level left = walk.leave();
            auto dir = walk.top_dir();
            if (!dir) {
                changed_ = true;
                break;
            }
            auto info = (*dir)->stat(left.name);
            if (!info) {
                note(info.error());
                continue;
            }
            // Emptied through its own handle, removed by its name: the name must still be it.
            if (info->identity() != left.identity) {
                changed_ = true;
                break;
            }
            if (auto r = (*dir)->remove_empty_dir(left.name); !r) note(r.error());
        }
        if (!failed()) remove_entry(pool, "CACHEDIR.TAG", path);
    }

    // Another sweep reaping the same pool removes entries under this one's feet: what is gone is
    // what was to be done.
    void note(const IoErr& e) {
        if (!e.is_os(IoKind::NotFound) && !error_) error_ = e;
    }
    bool failed() const { return error_ || mounted_ || changed_; }

    std::optional<std::string> mounted_;  // the first mount point met, left in place
    std::optional<IoErr> error_;
    bool changed_ = false;

  private:
    // Removes what is not a folder inside the folder the walk stands at, and leaves the folders to
    // the walk; the pool's own tag stays for the end.
    void clear_top(FolderWalk& walk, const std::string& path) {
        auto dir = walk.top_dir();
        if (!dir) {
            changed_ = true;
            return;
        }
        auto names = (*dir)->names();
        if (!names) return note(names.error());
        auto& level = walk.top();
        for (auto& name : *names) {
            if (walk.depth() == 0 && name == "CACHEDIR.TAG") continue;
            auto info = (*dir)->stat(name);
            if (!info) {
                note(info.error());
            } else if (info->mount_id != mount_) {
                if (!mounted_) mounted_ = join(walk_path(walk, path), name);
            } else if (info->kind == NodeKind::Dir) {
                level.pending.push_back(std::move(name));
            } else if (auto r = (*dir)->remove_file(name); !r) {
                note(r.error());
            }
        }
    }

    void remove_entry(const DirHandle& dir, const std::string& name, const std::string& path) {
        auto info = dir.stat(name);
        if (!info) return note(info.error());
        if (info->mount_id != mount_) {
            if (!mounted_) mounted_ = join(path, name);
            return;
        }
        if (auto r = dir.remove_file(name); !r) note(r.error());
    }

    const ReapScope& scope_;
    bool include_owned_;
    uint64_t mount_;
    platform::FileIdentity identity_;
};

// The outcome line of reaping one row, and whether it was reaped.
std::pair<std::string, bool> reap_one(const SweepRow& row, bool include_owned, const ReapScope& scope) {
    std::string shown = escape_controls(lossy_utf8(row.path));
    auto changed = [&](const IoErr& e) {
        return std::pair{"SKIP (changed during the sweep: " + e.display() + "): " + shown, false};
    };
    auto names = names_below(scope.root, row.path);
    if (names.empty()) return changed(IoErr::of_kind(IoKind::NotFound));
    if (!scope.root_dir) return changed(scope.root_dir.error());
    auto parent = scope.root_dir->open_dir(".");
    for (size_t i = 0; parent && i + 1 < names.size(); ++i) parent = parent->open_dir(names[i]);
    if (!parent) return changed(parent.error());

    const std::string& name = names.back();
    auto info = parent->stat(name);
    if (!info) return {"SKIP (unreadable: " + info.error().display() + "): " + shown, false};
    // The folder may have been swapped for a link since the walk; deleting through it would delete
    // whatever it points at.
    if (info->kind == NodeKind::Link) return {"SKIP (a link, not a pool): " + shown, false};
    auto pool = parent->open_dir(name);
    if (!pool) return changed(pool.error());
    auto self = pool->stat_self();
    if (!self) return changed(self.error());
    // A folder renamed or swapped into the judged one's place since the verdict is not what was
    // judged, whatever its name says.
    if (self->identity() != row.identity)
        return {"SKIP (changed during the sweep: not the folder that was judged): " + shown, false};

    PoolRemoval removal(scope, include_owned, *self);
    auto mounted = [&](const std::string& inner) {
        return std::pair{
            "FAILED to reap " + shown + ": a file system is mounted at " + escape_controls(lossy_utf8(inner)),
            false};
    };
    auto failed = [&](const IoErr& e) {
        return std::pair{"FAILED to reap " + shown + ": " + e.display(), false};
    };
    if (auto o = removal.obstacle(*pool, row.path)) {
        if (o->kind == Obstacle::Changed) return failed(walk_changed_error());
        if (o->kind == Obstacle::Mounted) return mounted(o->inner);
        return {"SKIP (holds a pool in use: " + escape_controls(lossy_utf8(o->inner)) + "): " + shown, false};
    }
    // The verdict may be stale by now: a lane may have claimed the pool since. Its stamp is read
    // again through the handle held, as the last step before the first removal.
    SlotVerdict now = scope.classify(*pool, row.path, row.link_count);
    if (!is_reclaimable(now, include_owned))
        return {"SKIP (" + escape_controls(verdict_text(now)) + "): " + shown, false};
    removal.clear(*pool, row.path);
    if (!removal.failed())
        if (auto r = parent->remove_empty_dir(name); !r) removal.note(r.error());
    if (removal.changed_) return failed(walk_changed_error());
    if (removal.mounted_) return mounted(*removal.mounted_);
    if (removal.error_) return failed(*removal.error_);
    return {"reaped " + human_bytes(row.size_bytes) + " — " + shown, true};
}

}  // namespace

uint64_t reap_rows(const std::vector<SweepRow>& rows, bool include_owned, const ReapScope& scope,
                   const std::function<void(const std::string&)>& emit) {
    uint64_t reclaimed = 0;
    for (const auto& row : rows) {
        if (!is_reclaimable(row, include_owned)) continue;
        auto [line, reaped] = reap_one(row, include_owned, scope);
        if (reaped) reclaimed += row.size_bytes;
        emit(line);
    }
    return reclaimed;
}

}  // namespace quarn::poolguard

#include "vek-poolguard/src/measure.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/cpus.hpp"
#include "platform/dir_handle.hpp"
#include "vek-poolguard/src/walk.hpp"

namespace quarn::poolguard {

size_t measuring_threads() {
    return std::clamp<size_t>(platform::usable_cpus(), 1, 16);
}

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;  // (device, inode)

// What the threads have counted of one folder: the files with a single link, summed, and those that
// may have more, kept by identity with their size until the order of the folders decides where
// each counts.
struct Tally {
    uint64_t single = 0;
    std::map<FileKey, uint64_t> shared;
    size_t unfinished = 0;  // pieces of it handed out and not yet done
};

// A piece of work: a folder below one of the folders measured, held open.
struct Piece {
    size_t folder;
    platform::DirHandle dir;
    platform::FileIdentity identity;
};

class ParallelMeasure {
  public:
    ParallelMeasure(const std::vector<std::string>& folders, size_t threads)
        : folders_(folders),
          threads_(threads),
          // The handles of all walks together stay well below a small open-file limit.
          budget_(std::max<size_t>(8, 4 * kWalkHandleBudget / threads)),
          tallies_(folders.size()) {}

    std::vector<uint64_t> run(const MeasureProgress& progress) {
        std::vector<std::thread> workers;
        // Whatever ends the wait, a stop thrown by `progress` included, the threads stop and are
        // joined before the tallies go.
        struct Joiner {
            ParallelMeasure& measure;
            std::vector<std::thread>& threads;
            ~Joiner() {
                {
                    std::lock_guard lock(measure.mutex_);
                    measure.stop_ = true;
                }
                measure.work_cv_.notify_all();
                for (auto& t : threads) t.join();
            }
        } joiner{*this, workers};
        workers.reserve(threads_);
        for (size_t i = 0; i < threads_; ++i) workers.emplace_back([this] { work(); });
        // The folders are told in their order, each as soon as it and all before it are done: where
        // a shared file counts is then decided as one thread would decide it, and the bytes so far
        // are those of the rows.
        std::vector<bool> done(folders_.size());
        std::vector<uint64_t> sizes(folders_.size());
        SeenFiles seen;
        uint64_t bytes = 0;
        for (size_t next = 0; next < folders_.size();) {
            {
                std::unique_lock lock(mutex_);
                finished_cv_.wait(lock, [&] { return !finished_.empty(); });
                for (size_t folder : finished_) done[folder] = true;
                finished_.clear();
            }
            for (; next < folders_.size() && done[next]; ++next) {
                // A finished folder's tally is no longer written to.
                Tally& tally = tallies_[next];
                sizes[next] = tally.single;
                for (const auto& [key, size] : tally.shared)
                    if (seen.insert(key).second) sizes[next] += size;
                tally.shared.clear();
                bytes += sizes[next];
                if (progress) progress(next + 1, folders_.size(), bytes);
            }
        }
        return sizes;
    }

  private:
    void work() {
        for (;;) {
            std::optional<Piece> piece;
            size_t folder = 0;
            {
                std::unique_lock lock(mutex_);
                idle_hint_.store(++idle_, std::memory_order_relaxed);
                work_cv_.wait(
                    lock, [&] { return stop_ || !queue_.empty() || next_ < folders_.size() || busy_ == 0; });
                idle_hint_.store(--idle_, std::memory_order_relaxed);
                if (stop_) return;
                if (!queue_.empty()) {
                    piece.emplace(std::move(queue_.front()));
                    queue_.pop_front();
                    queued_.store(queue_.size(), std::memory_order_relaxed);
                    folder = piece->folder;
                } else if (next_ < folders_.size()) {
                    folder = next_++;
                    ++tallies_[folder].unfinished;
                } else {
                    return;  // nothing queued, nothing left to start, nobody who could queue more
                }
                ++busy_;
            }
            Counted counted;
            if (piece) {
                walk(folder, std::move(piece->dir), piece->identity, counted);
            } else if (auto dir = platform::DirHandle::open(folders_[folder])) {
                // The folder named is followed, as dir_size follows it; nothing below it is.
                if (auto self = dir->stat_self()) walk(folder, std::move(*dir), self->identity(), counted);
            }
            std::lock_guard lock(mutex_);
            Tally& tally = tallies_[folder];
            tally.single += counted.single;
            for (const auto& [dev, ino, size] : counted.shared) tally.shared.emplace(FileKey{dev, ino}, size);
            if (--tally.unfinished == 0) {
                finished_.push_back(folder);
                finished_cv_.notify_one();
            }
            --busy_;
            if (busy_ == 0 || !queue_.empty()) work_cv_.notify_all();
        }
    }

    struct Counted {
        uint64_t single = 0;
        std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> shared;
    };

    // As dir_size's walk, and when a thread waits for work and few pieces are queued, a folder not
    // yet walked is handed out: the one nearest the top, so that the piece is a big one.
    void walk(size_t folder, platform::DirHandle start, platform::FileIdentity identity, Counted& counted) {
        FolderWalk walk(std::move(start), identity, budget_);
        auto count_top = [&] {
            walk.list_top([&](const platform::DirEntryInfo& e) {
                if (e.links == 1)
                    counted.single += e.size;
                else
                    counted.shared.emplace_back(e.device, e.inode, e.size);
            });
        };
        count_top();
        while (!stop_.load(std::memory_order_relaxed) && walk.ascend()) {
            if (idle_hint_.load(std::memory_order_relaxed) > 0 &&
                queued_.load(std::memory_order_relaxed) < threads_)
                hand_out(folder, walk);
            auto& now = walk.top();
            if (!now.done() && walk.enter(now.take())) count_top();
        }
    }

    void hand_out(size_t folder, FolderWalk& walk) {
        for (size_t depth : walk.open_depths()) {
            FolderWalk::Level& level = walk.at(depth);
            // The top's last name is its own to walk next, when it is the only one left.
            size_t keep = depth == walk.depth() ? 1 : 0;
            if (level.pending.size() - level.next <= keep) continue;
            std::string name = std::move(level.pending.back());
            level.pending.pop_back();
            auto dir = level.dir->open_dir(name);
            if (!dir) return;  // as a walk that could not open it
            auto self = dir->stat_self();
            if (!self) return;
            std::lock_guard lock(mutex_);
            ++tallies_[folder].unfinished;
            queue_.push_back(Piece{folder, std::move(*dir), self->identity()});
            queued_.store(queue_.size(), std::memory_order_relaxed);
            work_cv_.notify_one();
            return;
        }
    }

    const std::vector<std::string>& folders_;
    const size_t threads_;
    const size_t budget_;

    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable finished_cv_;
    std::vector<Tally> tallies_;
    std::deque<Piece> queue_;
    std::deque<size_t> finished_;
    size_t next_ = 0;  // the next folder to start
    size_t busy_ = 0;  // threads walking a piece
    size_t idle_ = 0;  // threads waiting for one
    // Read without the lock as hints of when to hand out a piece.
    std::atomic<size_t> idle_hint_{0};
    std::atomic<size_t> queued_{0};
    std::atomic<bool> stop_{false};  // the caller gave up waiting
};

}  // namespace

std::vector<uint64_t> measure_folders(const std::vector<std::string>& folders, size_t threads,
                                      const MeasureProgress& progress) {
    std::vector<uint64_t> sizes;
    if (threads <= 1 || folders.empty()) {
        SeenFiles seen;
        uint64_t bytes = 0;
        for (size_t i = 0; i < folders.size(); ++i) {
            sizes.push_back(dir_size(folders[i], seen));
            bytes += sizes.back();
            if (progress) progress(i + 1, folders.size(), bytes);
        }
        return sizes;
    }
    return ParallelMeasure(folders, threads).run(progress);
}

}  // namespace quarn::poolguard

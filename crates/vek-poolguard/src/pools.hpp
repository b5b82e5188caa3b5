// Finding, sizing and reaping the build-cache pools below a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"
#include "base/io.hpp"
#include "platform/dir_handle.hpp"
#include "vek-poolguard/src/slot.hpp"

namespace quarn::poolguard {

// A link met by the walk: its own path and its target exactly as stored.
struct LinkRecord {
    std::string path;
    std::string target;
};

// The walk of a sweep: every folder down to four levels below `folder` (never `folder` itself) is a
// candidate, in sorted-name order; a folder holding an entry named CACHEDIR.TAG (of any kind, valid
// or not) is not descended into, nor is a link, which is recorded instead.
void find_pool_dirs(const std::string& folder, int depth, std::vector<std::string>& candidates,
                    std::vector<LinkRecord>& links);

// The files a sweep has counted already, by (device, inode): a file hard-linked into several
// places, or several pools, is reclaimed once and so is counted once.
using SeenFiles = std::set<std::pair<uint64_t, uint64_t>>;

// The lengths of everything below the folder that is not a folder or a link; links are not
// followed and count 0; what cannot be read counts 0; a file already in `seen` counts 0.
uint64_t dir_size(const std::string& folder, SeenFiles& seen);
uint64_t dir_size(const std::string& folder);

// Powers of 1024: "{:.2} GB", "{:.1} MB", "{:.0} KB" (ties to even), else "{} B".
std::string human_bytes(uint64_t n);

// Lossy text, "\" as "/", one leading "//?/" and all trailing "/" removed, fully lower-cased.
std::string normalize_path_text(std::string_view path);
bool same_path(std::string_view a, std::string_view b);

struct SweepRow {
    std::string path;
    SlotVerdict verdict;  // never NotASlot
    uint64_t size_bytes;
    platform::FileIdentity identity;  // of the folder the verdict is on
    size_t link_count;                // links met by the walk that point at it
};

// The links met by a walk, indexed once so that each folder's count is a lookup: a link points at a
// folder by its stored target's text, or because both resolve to the same real folder (a relative
// target never matches by text). Sorted tables, not hashes: the texts come from the disk.
class LinkIndex {
  public:
    explicit LinkIndex(const std::vector<LinkRecord>& links);
    size_t count(const std::string& folder) const;

  private:
    std::vector<std::string> texts_;
    std::vector<std::string> reals_;                         // of the links that resolve
    std::vector<std::pair<std::string, std::string>> both_;  // (text, real) of those, counted once
};

// Links pointing at each candidate, as LinkIndex counts them.
std::vector<size_t> link_counts(const std::vector<std::string>& candidates,
                                const std::vector<LinkRecord>& links);

// The verdict on the folder held open as `slot`, found at `folder`.
using Classifier =
    std::function<SlotVerdict(const platform::DirHandle& slot, const std::string& folder, size_t link_count)>;

// Told once per pool, after its size is final: how many pools are measured of how many, and the
// bytes counted so far.
using MeasureProgress = std::function<void(size_t measured, size_t total, uint64_t bytes_so_far)>;

// The pools below `root` with their verdicts and sizes, biggest first (equal sizes in walk order).
// Each candidate is opened once and judged through that handle, and the row records which folder
// it was; then the pools are measured in walk order. The links met by the walk go to `links` when
// given. The sizes are measured by `threads` threads, 0 for as many as measuring_threads() says;
// the rows are the same whatever their number.
std::vector<SweepRow> sweep_rows(const std::string& root, const Classifier& classify,
                                 std::vector<LinkRecord>* links = nullptr,
                                 const MeasureProgress& progress = {}, size_t threads = 0);

bool is_reclaimable(const SlotVerdict& verdict, bool include_owned);
bool is_reclaimable(const SweepRow& row, bool include_owned);

// What a verdict says of its pool, as the report shows it ("not a pool" for NotASlot).
std::string verdict_text(const SlotVerdict& verdict);

// The two report lines of a row: size, path and mark; then the verdict's text.
std::vector<std::string> row_lines(const SweepRow& row, bool include_owned);

// Where a reap may act: the sweep root, opened once before the walk, from which every candidate
// is reached again name by name; and what judges a pool found inside a candidate.
struct ReapScope {
    std::string root;  // as the walk was given it
    const IoResult<platform::DirHandle>& root_dir;
    const LinkIndex& links;  // met by the walk, for the link counts of inner pools
    const Classifier& classify;
};

// Reaps every reclaimable row in order, each outcome written as one line through `emit`; returns
// the bytes reclaimed. A row is reached from the root without following a link at any step; it is
// reaped only when the folder reached is the one its verdict is on, and when that folder, judged
// again from its stamp just before anything is removed, is still reclaimable. Its removal never
// leaves the pool's own mount nor deletes a pool inside it that is not reclaimable itself.
uint64_t reap_rows(const std::vector<SweepRow>& rows, bool include_owned, const ReapScope& scope,
                   const std::function<void(const std::string&)>& emit);

}  // namespace quarn::poolguard

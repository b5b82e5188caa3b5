// Finding, sizing and reaping the build-cache pools below a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/io.hpp"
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

// The lengths of everything below the folder that is not a folder or a link; links are not
// followed and count 0; what cannot be read counts 0.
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
};

// Links pointing at each candidate: by the stored target's text, or because both resolve to the same
// real folder (a relative target never matches by text).
std::vector<size_t> link_counts(const std::vector<std::string>& candidates,
                                const std::vector<LinkRecord>& links);

using Classifier = std::function<SlotVerdict(const std::string& folder, size_t link_count)>;

// The pools below `root` with their verdicts and sizes, biggest first (equal sizes in walk order).
std::vector<SweepRow> sweep_rows(const std::string& root, const Classifier& classify);

bool is_reclaimable(const SweepRow& row, bool include_owned);

// The two report lines of a row: size, path and mark; then the verdict's text.
std::vector<std::string> row_lines(const SweepRow& row, bool include_owned);

// Deletes a folder tree without following links.
using Remover = std::function<IoResult<Unit>(const std::string& path)>;

// Reaps every reclaimable row in order, each outcome written as one line through `emit`; returns
// the bytes reclaimed. A row that is now a link or cannot be looked at is skipped.
uint64_t reap_rows(const std::vector<SweepRow>& rows, bool include_owned, const Remover& remove,
                   const std::function<void(const std::string&)>& emit);

}  // namespace quarn::poolguard

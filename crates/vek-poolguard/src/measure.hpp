// The sizes of a sweep's pools, measured by several threads at once with the same result as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vek-poolguard/src/pools.hpp"

namespace quarn::poolguard {

// The threads a sweep measures with: one per CPU this process may use, at most 16.
size_t measuring_threads();

// The size of each of `folders`, as dir_size gives them in their order with one set of files seen:
// a file with several links counts in the first of the folders that holds it. With one thread the
// caller's thread measures them one after the other; with more, that many threads share the
// folders and the folders below them, and the caller's thread only waits. `progress` is told on the
// caller's thread, once per folder in their order, as soon as it and those before it are done.
std::vector<uint64_t> measure_folders(const std::vector<std::string>& folders, size_t threads,
                                      const MeasureProgress& progress = {});

}  // namespace quarn::poolguard

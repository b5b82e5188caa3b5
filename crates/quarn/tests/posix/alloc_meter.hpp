// What a call holds at its peak, for the growth guards of quarn_scale_tests: that program replaces
// operator new and delete (doc_scanners_scale_test.cpp) to keep these counts of live bytes.
#pragma once

#include <atomic>
#include <cstddef>

namespace quarn::testing {

inline std::atomic<size_t> g_live_bytes{0};
inline std::atomic<size_t> g_peak_bytes{0};

// The most that `f` held at once beyond what was live when it started.
template <class F>
size_t peak_bytes(F&& f) {
    size_t base = g_live_bytes.load();
    g_peak_bytes.store(base);
    f();
    return g_peak_bytes.load() - base;
}

}  // namespace quarn::testing

// Pools as the pool-sweep end-to-end tests plant them, on Linux and on Windows: the cache tag, owner
// stamps, and files written with their parent folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"

// The dash of the sweep's verdicts, for use inside string literals.
#define EM "\xE2\x80\x94"

namespace quarn::pool_fixture {

// The tag that makes a folder a cache, and so a pool.
inline const std::string kTag = "Signature: 8a477f597d28d172789f06886806bc55";

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Writes a file, creating its parent folders; false when either fails.
inline bool write_at(const std::string& path, std::string_view data) {
    auto up = parent(path);
    return up && create_dir_all(*up) && write_whole(path, data);
}

// A stamp whose owner tree is `owner` and that names no holder.
inline std::string owner_stamp(const std::string& owner) {
    std::string quoted;  // Windows paths: each backslash doubled, as a JSON string needs
    for (char c : owner) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "{\"owner_tree\": \"" + quoted + "\"}";
}

// The stamp of lane `lane` for the tree `owner`, held by process `pid` born at `started_at`; with a
// `base`, the sweep asks git about the lane.
inline std::string holder_stamp(const std::string& owner, std::string_view lane, const std::string& pid,
                                const std::string& started_at, std::string_view base = {}) {
    std::string s = owner_stamp(owner);
    s.pop_back();
    s += ", \"lane_label\": \"" + std::string(lane) + "\", \"holder_pid\": " + pid +
         ", \"holder_started_at\": " + started_at;
    if (!base.empty()) s += ", \"lane_base\": \"" + std::string(base) + "\"";
    return s + "}";
}

// A pool at `path`: the tag, `stamp` as its owner stamp unless empty, and `data` in its file "data".
inline void plant(const std::string& path, std::string_view stamp, std::string_view data) {
    ASSERT_TRUE(write_at(join(path, "CACHEDIR.TAG"), kTag)) << path;
    if (!stamp.empty()) {
        ASSERT_TRUE(write_at(join(path, "POOL-OWNER.json"), stamp)) << path;
    }
    ASSERT_TRUE(write_at(join(path, "data"), data)) << path;
}

// The reaping tests' common ground: a temporary folder with the root the sweeps walk, and this
// test process, which lives for the whole test and so can hold a pool. POSIX only.
class ReapFixture : public ::testing::Test {
  protected:
    testing::TempDir t;
    std::string root = t / "root";
    const std::string me = std::to_string(::getpid());

    // The stamp of lane `lane` for the tree `owner`, held by this test process; with a `base`, the
    // sweep asks git about the lane.
    std::string held_here_stamp(const std::string& owner, std::string_view lane,
                                std::string_view base = {}) const {
        return holder_stamp(owner, lane, me, testing::start_ticks(::getpid()), base);
    }
};

}  // namespace quarn::pool_fixture

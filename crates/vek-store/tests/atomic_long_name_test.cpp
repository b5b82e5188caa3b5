// The temporary sibling of a target whose name leaves no room for the ".tmp.{pid}-{seq}" suffix, and
// the clean-up of the siblings a killed writer leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "platform/proc_probe.hpp"
#include "testsupport/support.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// The longest file name, in bytes, that every temporary name must fit within.
constexpr size_t kNameMax = 255;

std::string repeat(std::string_view unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (auto entries = list_dir_sorted(dir))
        for (const DirEntry& e : *entries) names.push_back(e.name);
    return names;
}

TEST(AtomicTempPath, ALongNameIsCutAtACharacterSoTheTemporaryNameFits) {
    struct Case {
        const char* name;
        std::string target;
        size_t kept;  // bytes of the target's name that stay in the temporary name
    };
    // ".tmp.4321-17" is 12 bytes.
    const std::vector<Case> cases = {
        {"fits exactly", repeat("a", 243), 243},
        {"one byte over", repeat("a", 244), 243},
        {"release-sign's 242-byte artifact", repeat("a", 242) + ".release.json", 243},
        {"two-byte characters", repeat("\xC3\xA9", 125), 242},
        {"three-byte characters", repeat("\xE2\x82\xAC", 84), 243},
        {"four-byte characters", repeat("\xF0\x9F\x98\x80", 62), 240},
    };
    // With the 12-byte suffix, at most 243 bytes of the name stay, cut back to a character
    // boundary. 125 two-byte characters are 250 bytes, and 243 would split one, so 242 stay. 84
    // three-byte characters keep 81 of them, 243 bytes. 62 four-byte characters keep 60, 240
    // bytes. 242 bytes plus ".release.json" is 255 and keeps 243.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pid and sequence are passed in, so the suffix and its length are fixed for the
        // table.
        std::string tmp = atomic_temp_path(join("dir", c.target), 4321, 17);
        EXPECT_EQ(tmp, join("dir", c.target.substr(0, c.kept) + ".tmp.4321-17"));
        std::string name = file_name(tmp).value();
        EXPECT_LE(name.size(), kNameMax);
        EXPECT_TRUE(is_utf8(name));
    }
}

TEST(WriteAtomic, ReplacesATargetWhoseNameLeavesNoRoomForTheSuffix) {
    TempDir dir;
    // Both names are too long for any suffix: the first is 255 bytes and the second 254 bytes of
    // two-byte characters.
    const std::vector<std::string> names = {repeat("r", 242) + ".release.json", repeat("\xC3\xA9", 127)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        std::string target = dir / name;
        ASSERT_TRUE(write_atomic_text(target, "old"));
        auto w = write_atomic_durable_text(target, "new");
        ASSERT_TRUE(w) << w.error().display();
        EXPECT_EQ(testing::read_file(target), "new");
    }
    // Only the two targets remain, so each temporary file was either renamed into place or
    // removed.
    EXPECT_EQ(names_in(dir.path()), names) << "no temporary file is left";
}

TEST(LockForUpdate, RemovesOnlyTheStaleTemporarySiblingsOfItsFile) {
    TempDir dir;
    // Even the shortest suffix, 8 bytes, takes 250 past 255, so this name's temporary names are
    // always cut.
    const std::string long_name = repeat("s", 250);
    // What killed writers of each file left: the plain form and, for the long name, the cut form.
    const std::vector<std::string> stale = {
        "keys.json.tmp.77-0",
        "keys.json.tmp.77-1",
        "keys.json.tmp.leftover",
        file_name(atomic_temp_path(dir / long_name, 4000000, 12)).value(),
    };
    // Names that merely look alike, or belong to another file.
    const std::vector<std::string> kept = {
        "keys.json",
        "keys.json.lock",
        "keys.json.tmp",
        "keys.jsontmp.77-0",
        "other.json.tmp.77-0",
        "keys.json.bak.tmp.77-0",
        long_name.substr(0, 200) + ".tmp.1-2",
        long_name.substr(0, 240) + ".tmp.x-2",
        long_name.substr(0, 243) + ".tmp.1-2x",
    };
    for (const auto& n : stale) dir.write(n, "torn");
    // The kept names probe the match's edges: no suffix after ".tmp", a missing dot, another file
    // or a longer stem, a 200-byte prefix that no writer cuts to because 208 bytes fit whole, a
    // pid that is not a number, and a character after the sequence. The plain
    // "keys.json.tmp.leftover" is removed all the same.
    for (const auto& n : kept) dir.write(n, "mine");

    // Taking each lock is what sweeps the stale siblings; each lock removes only its own file's
    // siblings.
    for (const std::string& target : {std::string("keys.json"), long_name}) {
        auto lock = lock_for_update(dir / target);
        ASSERT_TRUE(lock) << lock.error().display();
    }
    // "keys.json.lock" is both planted and made by the lock, so the expected list is sorted and
    // deduplicated before the comparison.
    std::vector<std::string> want = kept;
    want.push_back("keys.json.lock");
    want.push_back(long_name + ".lock");
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(names_in(dir.path()), want);
}

}  // namespace
}  // namespace quarn

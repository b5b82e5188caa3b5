/*
 * Tests for the release cache. They cover how its paths come from a cache folder, how platform
 * names become file names, how the applied-state record is encoded and written, and how a signed
 * update set is staged. Staging copies each platform's artifact into the artifacts folder, then
 * writes release.json and removes the legacy files. Sources sit in their own static temporary
 * folder, each with a digest taken when it was written. Folder listings check which files are left
 * behind. The failure tests show that release.json is written only after every artifact has been
 * staged, so a failed artifact leaves the old envelope in place.
 */
#include "vek-daemon/src/relcache.hpp"

#include <gtest/gtest.h>

#include "base/io.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {
namespace {

using testing::read_file;
using testing::TempDir;

// The two platform triples used as artifact keys; in a std::map the Windows one sorts first
// because 'p' comes before 'u'.
const char* const kWindows = "x86_64-pc-windows-msvc";
const char* const kLinux = "x86_64-unknown-linux-gnu";

// How this system reports a file where a folder must be made, and a folder that a file is renamed
// over.
const IoKind kFileInTheWay = testing::system_error(testing::Provoked::FileOnTheWay).io_kind();
// The expected kinds come from errors provoked on the running system, so the comparisons need no
// per-OS error codes.
const IoKind kFolderInTheWay = testing::system_error(testing::Provoked::FolderInTheWay).io_kind();

// Sorted entry names of a folder, used to check that no temporary or stray file is left.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    auto entries = list_dir_sorted(dir);
    // A listing failure yields one sentinel name instead of aborting, so the EXPECT_EQ that
    // follows fails and prints it.
    if (!entries) return {"cannot list " + dir};
    for (const auto& e : *entries) out.push_back(e.name);
    return out;
}

// Each platform's bytes as a source file of their own (in a folder apart from the caches), with
// their digest.
std::map<std::string, StagedArtifact> sources(const std::map<std::string, std::string>& bytes) {
    // Static so the source files outlive each returned map, and separate from every cache folder
    // so cache listings never include them.
    static const TempDir folder;
    // The counter runs across all calls, so each source gets a new name: a first call with two
    // platforms writes "0" and "1", the next call writes "2". Without it, a later call would
    // overwrite a source that an earlier map still points at.
    static int files = 0;
    std::map<std::string, StagedArtifact> out;
    for (const auto& [platform, b] : bytes)
        out[platform] = {folder.write(std::to_string(files++), b), sha256_hex(b)};
    return out;
}

SignedUpdateSet sample_set() {
    // The raw string holds a backslash-n escape inside the note, so the envelope test below sees
    // that backslash escaped again; the signature is 128 characters.
    return {R"({"version":3,"channel":"stable","note":"a\nb"})", std::string(128, 'a')};
}

// The cases show each UTF-8 character outside letters, digits, '.', '_' and '-' becoming one
// underscore, whatever its byte length. A byte that starts no character counts as one, and ".."
// passes through unchanged.
TEST(FileSafeName, ReplacesEveryOtherCharacterByOneUnderscore) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"x86_64-pc-windows-msvc", "x86_64-pc-windows-msvc"},
        {"a/b c", "a_b_c"},
        {"x\\y", "x_y"},
        {"\xc3\xbcx", "_x"},        // one character, two bytes
        {"\xf0\x9f\x98\x80", "_"},  // one character, four bytes
        {"a\xff"
         "b",
         "a_b"},  // a byte that is no character
        {"", ""},
        {"a=b", "a_b"},
        {"..", ".."},
        {"A.Z_0-9", "A.Z_0-9"},
    };
    // Streaming the input makes a failing case name itself.
    for (const auto& c : cases) EXPECT_EQ(file_safe_name(c.in), c.out) << c.in;
}

// Every path sits directly under the cache folder. Artifact names pass through file_safe_name and
// get ".bin", so an empty platform gives ".bin" and "../../etc" gives ".._.._etc.bin", which stays
// inside artifacts.
TEST(ReleaseCache, Paths) {
    using testing::native;
    const std::string c = native("/c");
    EXPECT_EQ(release_json_path(c), native("/c/release.json"));
    EXPECT_EQ(legacy_artifact_path(c), native("/c/artifact.bin"));
    EXPECT_EQ(legacy_platform_path(c), native("/c/platform.json"));
    EXPECT_EQ(applied_state_path(c), native("/c/applied-state.json"));
    EXPECT_EQ(artifact_cache_path(c, kWindows), native("/c/artifacts/x86_64-pc-windows-msvc.bin"));
    EXPECT_EQ(artifact_cache_path(c, ""), native("/c/artifacts/.bin"));
    EXPECT_EQ(artifact_cache_path(c, "../../etc"), native("/c/artifacts/.._.._etc.bin"));
}

// Each phase is encoded compact with "phase" first. UINT64_MAX is written as its full decimal, the
// backslash and newline in paths are escaped, and an absent prior_version is written as null
// rather than left out.
TEST(AppliedState, EncodesEachPhaseCompactWithPhaseFirst) {
    struct Case {
        const char* name;
        AppliedRecord record;
        const char* json;
    };
    const std::vector<Case> cases = {
        {"applied", {AppliedRecord::Applied{5}}, R"({"phase":"applied","version":5})"},
        {"pending without prior",
         {AppliedRecord::AppliedPending{7, "C:\\old\\vek.exe", 1700000000000, std::nullopt}},
         R"({"phase":"applied-pending","version":7,"rollback_binary":"C:\\old\\vek.exe","candidate_started_ms":1700000000000,"prior_version":null})"},
        {"pending with prior",
         {AppliedRecord::AppliedPending{7, "/b", 1, 6}},
         R"({"phase":"applied-pending","version":7,"rollback_binary":"/b","candidate_started_ms":1,"prior_version":6})"},
        {"rolled back",
         {AppliedRecord::RolledBack{9, UINT64_MAX, "/r\n"}},
         R"({"phase":"rolled-back","quarantine_version":9,"running_version":18446744073709551615,"rollback_binary":"/r\n"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_applied_record(c.record), c.json) << c.name;
}

// Two missing folder levels are created, and the second write replaces the first one's contents.
TEST(AppliedState, WriteCreatesTheFolderAndReplacesTheFile) {
    TempDir dir;
    std::string cache = dir / "home/releases";
    ASSERT_TRUE(write_applied_state(cache, {AppliedRecord::Applied{4}}));
    ASSERT_TRUE(write_applied_state(cache, {AppliedRecord::Applied{5}}));
    EXPECT_EQ(read_file(applied_state_path(cache)), R"({"phase":"applied","version":5})");
    // No temporary file is left; the lock file of the update stays.
    EXPECT_EQ(names(cache), (std::vector<std::string>{"applied-state.json", "applied-state.json.lock"}));
}

// A regular file stands where a folder of the path must be created; the error keeps the OS kind.
TEST(AppliedState, FolderThatCannotBeMadeIsAnError) {
    TempDir dir;
    dir.write("file", "x");
    auto r = write_applied_state(dir / "file/cache", {AppliedRecord::Applied{1}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_os(kFileInTheWay)) << r.error().debug();
}

// Staging into a cache whose folders do not exist yet.
TEST(Staging, WritesArtifactsThenTheEnvelopeAndRemovesLegacyFiles) {
    TempDir dir;
    std::string cache = dir / "new/cache";
    ASSERT_TRUE(stage_update_set(cache, sample_set(),
                                 sources({{kLinux, "linux bytes"}, {kWindows, std::string("w\0b", 3)}})));
    // Only the artifacts folder and the envelope remain: no temporary files.
    EXPECT_EQ(names(cache), (std::vector<std::string>{"artifacts", "release.json"}));
    EXPECT_EQ(names(cache + "/artifacts"),
              (std::vector<std::string>{"x86_64-pc-windows-msvc.bin", "x86_64-unknown-linux-gnu.bin"}));
    EXPECT_EQ(read_file(artifact_cache_path(cache, kLinux)), "linux bytes");
    EXPECT_EQ(read_file(artifact_cache_path(cache, kWindows)), std::string("w\0b", 3));
    // As Python's json.dumps(indent=2, ensure_ascii=False) writes it.
    EXPECT_EQ(read_file(release_json_path(cache)),
              "{\n  \"metadata_json\": "
              "\"{\\\"version\\\":3,\\\"channel\\\":\\\"stable\\\",\\\"note\\\":\\\"a\\\\nb\\\"}\",\n"
              "  \"signature_hex\": \"" +
                  std::string(128, 'a') + "\"\n}");

    // A second staging: legacy files go, a platform the new set lacks keeps its old file.
    dir.write("new/cache/artifact.bin", "old");
    dir.write("new/cache/platform.json", "{}");
    // The second set carries only Windows, so Linux keeps its file from the first staging.
    SignedUpdateSet next{"{}", "bb"};
    ASSERT_TRUE(stage_update_set(cache, next, sources({{kWindows, "w2"}})));
    EXPECT_EQ(names(cache), (std::vector<std::string>{"artifacts", "release.json"}));
    EXPECT_EQ(read_file(artifact_cache_path(cache, kWindows)), "w2");
    EXPECT_EQ(read_file(artifact_cache_path(cache, kLinux)), "linux bytes");
    EXPECT_EQ(read_file(release_json_path(cache)),
              "{\n  \"metadata_json\": \"{}\",\n  \"signature_hex\": \"bb\"\n}");
}

// "a/b" and "a b" both become "a_b.bin". The map visits "a b" first (space sorts before '/'), so
// "a/b" is staged last and its bytes "slash" win.
TEST(Staging, CollidingNamesKeepTheLaterPlatformsBytes) {
    TempDir dir;
    ASSERT_TRUE(stage_update_set(dir.path(), sample_set(), sources({{"a/b", "slash"}, {"a b", "blank"}})));
    EXPECT_EQ(names(dir / "artifacts"), std::vector<std::string>{"a_b.bin"});
    EXPECT_EQ(read_file(dir / "artifacts/a_b.bin"), "slash");
}

// A folder at a legacy file path is left in place without failing the staging, and an empty
// artifact map still writes release.json.
TEST(Staging, LegacyFolderIsNotRemoved) {
    TempDir dir;
    (void)create_dir_all(dir / "artifact.bin");
    ASSERT_TRUE(stage_update_set(dir.path(), sample_set(), {}));
    EXPECT_TRUE(is_dir(dir / "artifact.bin"));
    EXPECT_TRUE(is_file(dir / "release.json"));
}

TEST(Staging, FailedArtifactKeepsTheOldEnvelope) {
    TempDir dir;
    dir.write("release.json", "old envelope");
    // A non-empty folder where the linux artifact goes: its rename fails.
    dir.write("artifacts/x86_64-unknown-linux-gnu.bin/keep", "x");
    // Map order stages Windows before Linux, so Windows lands, Linux fails, and the envelope is
    // never written.
    auto r = stage_update_set(dir.path(), sample_set(), sources({{kLinux, "l"}, {kWindows, "w"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_os(kFolderInTheWay)) << r.error().debug();
    EXPECT_EQ(read_file(dir / "artifacts/x86_64-pc-windows-msvc.bin"), "w");  // written first
    EXPECT_EQ(read_file(dir / "release.json"), "old envelope");
    EXPECT_EQ(names(dir / "artifacts"),
              (std::vector<std::string>{"x86_64-pc-windows-msvc.bin", "x86_64-unknown-linux-gnu.bin"}));
    // The failed rename leaves no temporary file at the top level either.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"artifacts", "release.json"}));
}

// The bytes staged are the bytes that were signed: a source that no longer has the signed digest
// when it is copied is not staged, and the envelope stays as it was.
TEST(Staging, ASourceChangedSinceItWasHashedIsNotStaged) {
    TempDir dir;
    dir.write("release.json", "old envelope");
    auto artifacts = sources({{kLinux, "signed bytes"}, {kWindows, "w"}});
    // The source is rewritten after its digest was taken, so the recorded digest still belongs to
    // "signed bytes".
    ASSERT_TRUE(write_whole(artifacts[kLinux].source, "other bytes"));
    auto r = stage_update_set(dir.path(), sample_set(), artifacts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "changed while being read");
    // The digest mismatch is reported as invalid data with this message, not as an OS error.
    EXPECT_EQ(r.error().io_kind(), IoKind::InvalidData);
    EXPECT_EQ(read_file(dir / "release.json"), "old envelope");
    // Windows sorts first and is staged; the changed Linux source leaves neither a final file nor
    // a temporary one.
    EXPECT_EQ(names(dir / "artifacts"), std::vector<std::string>{"x86_64-pc-windows-msvc.bin"})
        << "no temporary file is left";
}

TEST(Staging, FolderThatCannotBeMadeWritesNothing) {
    TempDir dir;
    dir.write("cache", "a file");
    // The cache path itself is a regular file, so no folder can be made under it.
    auto r = stage_update_set(dir / "cache", sample_set(), sources({{kLinux, "l"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_os(kFileInTheWay)) << r.error().debug();
    // The blocking file is left untouched.
    EXPECT_EQ(read_file(dir / "cache"), "a file");
}

}  // namespace
}  // namespace quarn

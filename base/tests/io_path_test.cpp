/*
 * Tests reading data files, computing native path parents, refusing to remove a folder with
 * `remove_file`, and looking up environment values that are not UTF-8. Each file test builds its
 * own files in a fresh TempDir. Data files are read in three ways: through a chunk callback, as a
 * bounded head, and through a `DataFileReader` that fills a caller's buffer. Table tests run each
 * row under SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// With 1000-byte chunks, a 2500-byte file arrives as 1000, 1000 and 500 bytes, so the callback
// runs three times. A head larger than the file returns the whole file rather than failing.
TEST(DataFiles, ChunksInOrderAndAHead) {
    TempDir t;
    std::string joined;
    size_t pieces = 0;
    t.write("big", std::string(2500, 'x'));
    ASSERT_TRUE(read_data_chunks(t / "big", 1000, [&](std::string_view p) {
        joined += p;
        ++pieces;
    }));
    EXPECT_EQ(joined, std::string(2500, 'x'));
    EXPECT_EQ(pieces, 3u);
    EXPECT_EQ(*read_data_head(t / "big", 10), std::string(10, 'x'));
    EXPECT_EQ(*read_data_head(t / "big", 9000), std::string(2500, 'x'));
    EXPECT_TRUE(read_data_head(t / "missing", 10).error().is_os(IoKind::NotFound));
}

// The caller's buffer is filled whole on every read but the last, whatever its size against the file's,
// and the pieces join to the file.
TEST(DataFiles, ReaderFillsTheCallersBuffer) {
    TempDir t;
    std::string text;
    for (int i = 0; i < 2500; ++i) text += static_cast<char>('a' + i % 26);
    t.write("big", text);
    t.write("empty", "");
    struct Case {
        const char* name;
        std::string file;
        size_t buffer;
        // With a 999-byte buffer on 2500 bytes the reads return 999, 999 and 502, so three. An
        // empty file gives 0 at once and counts none.
        size_t reads;  // those that return bytes
    } cases[] = {
        {"one byte at a time", "big", 1, 2500},    {"a buffer that divides the file", "big", 500, 5},
        {"a buffer that does not", "big", 999, 3}, {"a buffer larger than the file", "big", 4096, 1},
        {"an empty file", "empty", 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = DataFileReader::open(t / c.file);
        ASSERT_TRUE(reader);
        std::vector<char> buf(c.buffer);
        std::string joined;
        size_t reads = 0;
        for (;;) {
            auto n = reader->read(buf);
            ASSERT_TRUE(n);
            // A zero count is the end. For the empty file it comes on the first read, so `reads`
            // stays 0.
            if (*n == 0) break;
            ++reads;
            joined.append(buf.data(), *n);
            // A short fill is taken as the end of the file, so the next read must return 0 rather
            // than more bytes.
            if (*n < buf.size()) {
                EXPECT_EQ(*reader->read(buf), 0u);
                break;
            }
        }
        EXPECT_EQ(joined, c.file == "big" ? text : "");
        EXPECT_EQ(reads, c.reads);
    }
    EXPECT_TRUE(DataFileReader::open(t / "missing").error().is_os(IoKind::NotFound));
}

// Parents go by components. A trailing slash and a "." are dropped, a one-component relative path
// has "" as parent, "" and "/" have none, and ".." is kept as a component rather than resolved.
TEST(Paths, ParentFollowsComponents) {
    struct Case {
        const char* in;
        std::optional<std::string> want;
    } cases[] = {
        {"/a/b/crates/quarn", "/a/b/crates"},
        {"/a/b/crates/quarn/", "/a/b/crates"},
        {"/x", "/"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"a/b", "a"},
        {"a", ""},
        {"a/b/.", "a"},
        {"/a//b", "/a"},
        {"./a", "."},
        {"a/..", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(parent(c.in), c.want);
    }
}

TEST(RemoveFile, DoesNotRemoveFolders) {
    TempDir t;
    ASSERT_TRUE(create_dir_all(t / "d"));
    // The call fails on a folder, and the folder is still there afterwards.
    EXPECT_FALSE(remove_file(t / "d"));
    EXPECT_TRUE(is_dir(t / "d"));
}

TEST(EnvLookup, NotUnicodeDebugShowsBadBytes) {
    // The literal is split so that "b" is not read as one more hex digit of the \xFF escape.
    Env e = Env::from({{"A",
                        "a\xFF"
                        "b"},
                       {"B", "ok"}});
    // A value that is not UTF-8 is told apart from an absent one, and its bad byte is shown
    // escaped.
    EXPECT_EQ(e.lookup("A").debug(), "NotUnicode(\"a\\xFFb\")");
    EXPECT_EQ(e.lookup("C").debug(), "NotPresent");
    EXPECT_EQ(e.get_utf8("A"), std::nullopt);
    EXPECT_EQ(e.get_utf8("B"), "ok");
}

}  // namespace
}  // namespace quarn

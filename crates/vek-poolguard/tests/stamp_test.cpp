// The owner stamp: exact bytes, round trips, the forgiving scanners, and the cache tag.
#include "vek-poolguard/src/stamp.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/process.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn::poolguard {
namespace {

using testing::TempDir;

// Every optional member is set, so the golden text shows the full member order.
const OwnerStamp kFull{"/home/dev/tree",
                       Holder{"lane-a", 4242, 44409, "feat/x", "0123456789abcdef0123456789abcdef01234567"}};

// The exact output uses two-space indents and a fixed member order, omits absent optionals, ends
// with written_by and closes with a trailing newline.
TEST(Stamp, GoldenTexts) {
    EXPECT_EQ(stamp_text(OwnerStamp{"/t", std::nullopt}),
              "{\n  \"owner_tree\": \"/t\",\n  \"written_by\": \"vek-poolguard\"\n}\n");
    EXPECT_EQ(stamp_text(kFull),
              "{\n"
              "  \"owner_tree\": \"/home/dev/tree\",\n"
              "  \"lane_label\": \"lane-a\",\n"
              "  \"holder_pid\": 4242,\n"
              "  \"holder_started_at\": 44409,\n"
              "  \"lane_branch\": \"feat/x\",\n"
              "  \"lane_base\": \"0123456789abcdef0123456789abcdef01234567\",\n"
              "  \"written_by\": \"vek-poolguard\"\n"
              "}\n");
    // With only lane_base set, holder_started_at and lane_branch are left out entirely rather than
    // written as null.
    EXPECT_EQ(
        stamp_text(OwnerStamp{"/t", Holder{"l", 7, std::nullopt, std::nullopt, "abc"}}),
        "{\n  \"owner_tree\": \"/t\",\n  \"lane_label\": \"l\",\n  \"holder_pid\": 7,\n  \"lane_base\": "
        "\"abc\",\n  \"written_by\": \"vek-poolguard\"\n}\n");
    EXPECT_TRUE(stamp_text(kFull).ends_with("  \"written_by\": \"vek-poolguard\"\n}\n"));
}

// The round trips cover escaped quotes, backslashes, newlines, tabs, zero and maximum numbers, and
// an empty owner tree.
TEST(Stamp, WrittenStampsReadBack) {
    TempDir t;
    const OwnerStamp cases[] = {
        kFull,
        {"C:\\work\\tree\\", Holder{"say \"hi\"", 0, 0, "a\\\"b", std::nullopt}},
        {"/with\nnewline/and\ttab",
         Holder{"lane\nsplit", UINT32_MAX, UINT64_MAX, std::nullopt, std::nullopt}},
        {"", std::nullopt},
    };
    // Every case reuses the same path, so each write must replace the previous stamp entirely.
    for (const auto& s : cases) {
        SCOPED_TRACE(s.owner_tree);
        // Missing parents are created.
        std::string path = owner_stamp_path(t / "new/pool");
        ASSERT_TRUE(write_owner_stamp(path, s));
        auto back = read_owner_stamp(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
    }
}

// The reader looks each member up by key rather than parsing JSON, and these rows pin down the
// results: 4294967297 is 2^32+1 and keeps 1; a null pid picks up the 55 of the next member;
// 18446744073709551616 is 2^64 and overflows to absent; a label without a pid gives no holder.
TEST(Stamp, ReadersAreScannersNotAParser) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<OwnerStamp> want;
    };
    const Case cases[] = {
        {"members reordered, one line, extra members",
         R"({"x": 1, "holder_pid": 9, "lane_label": "l", "owner_tree": "/o", "lane_branch": "b"})",
         OwnerStamp{"/o", Holder{"l", 9, std::nullopt, "b", std::nullopt}}},
        {"pid written as a string", R"({"owner_tree": "/o", "lane_label": "l", "holder_pid": "123"})",
         OwnerStamp{"/o", Holder{"l", 123, std::nullopt, std::nullopt, std::nullopt}}},
        {"label without pid: no holder", R"({"owner_tree": "/o", "lane_label": "l"})",
         OwnerStamp{"/o", std::nullopt}},
        {"no owner tree: no stamp", R"({"lane_label": "l", "holder_pid": 1})", std::nullopt},
        {"pid keeps its low 32 bits", R"({"owner_tree": "/o", "lane_label": "l", "holder_pid": 4294967297})",
         OwnerStamp{"/o", Holder{"l", 1, std::nullopt, std::nullopt, std::nullopt}}},
        {"the first occurrence wins", R"({"owner_tree": "/a", "owner_tree": "/b"})",
         OwnerStamp{"/a", std::nullopt}},
        {"a non-numeric value takes a later member's digits",
         R"({"owner_tree": "/o", "lane_label": "l", "holder_pid": null, "holder_started_at": 55})",
         OwnerStamp{"/o", Holder{"l", 55, 55, std::nullopt, std::nullopt}}},
        {"overflowing start time is absent",
         R"({"owner_tree": "/o", "lane_label": "l", "holder_pid": 1, "holder_started_at": 18446744073709551616})",
         OwnerStamp{"/o", Holder{"l", 1, std::nullopt, std::nullopt, std::nullopt}}},
        {"unterminated text is absent", R"({"owner_tree": "/o)", std::nullopt},
        {"text ending after a backslash is absent", "{\"owner_tree\": \"/o\\", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_owner_stamp(c.text), c.want);
    }
}

// Python's json module serves as an independent reader of the written text; the test is skipped
// when no python3 is found.
TEST(Stamp, PythonJsonReadsWrittenStamps) {
    if (!testing::kNoPosixPrograms.empty()) GTEST_SKIP() << testing::kNoPosixPrograms;
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed; the oracle cannot run";
    TempDir t;
    // Backslashes, quotes and raw non-ASCII bytes test the writer's escaping against a real JSON
    // parser.
    OwnerStamp s{"/a \\ \"b\" \xC3\xA9", Holder{"l\\\"", 12, 34, "x", "y"}};
    std::string path = t.write("POOL-OWNER.json", stamp_text(s));
    // The values are joined with '|' and written as raw bytes, so the comparison is byte for byte.
    Outcome o = output(Command("/usr/bin/python3",
                               {"-c",
                                "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                                "sys.stdout.buffer.write('|'.join(str(d[k]) for k in "
                                "['owner_tree','lane_label','holder_pid','holder_started_at','lane_branch',"
                                "'lane_base','written_by']).encode())",
                                path}),
                       Env::from_process());
    ASSERT_TRUE(o.success()) << o.err;
    EXPECT_EQ(o.out, "/a \\ \"b\" \xC3\xA9|l\\\"|12|34|x|y|vek-poolguard");
}

// A tag passes only when its bytes start with the exact signature; anything after it is allowed,
// and a leading blank, a changed character or a 42-byte prefix fails.
TEST(CacheTag, Signature) {
    std::string sig(kCacheTagSignature);
    struct Case {
        const char* name;
        std::string bytes;
        bool want;
    };
    const Case cases[] = {
        {"exactly the signature", sig, true},
        {"with a line end and a comment", sig + "\n# This file is a cache directory tag.\n", true},
        {"a leading blank", " " + sig, false},
        {"one character different", "signature" + sig.substr(9), false},
        {"42 bytes", sig.substr(0, 42), false},
    };
    TempDir t;
    // Each case is checked twice: on the bytes in memory, and again after writing and reading back
    // a real tag file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_cache_tag(c.bytes), c.want);
        t.write("slot/CACHEDIR.TAG", c.bytes);
        auto read = read_cache_tag(t / "slot");
        ASSERT_TRUE(read);
        EXPECT_EQ(is_cache_tag(*read), c.want);
    }
    // A folder that does not exist has no tag to read.
    EXPECT_EQ(read_cache_tag(t / "missing"), std::nullopt);
    // A FIFO without a writer must not block the reader.
    EXPECT_NE(testing::make_fifo(t / "fifo/CACHEDIR.TAG"), "");  // no folder yet
    t.write("fifo/x", "");
    if (auto why = testing::make_fifo(t / "fifo/CACHEDIR.TAG"); !why.empty())
        GTEST_SKIP() << "the FIFO case: " << why;
    // The read must return instead of waiting for a writer, giving either no content or content
    // that is not a tag.
    auto fifo = read_cache_tag(t / "fifo");
    EXPECT_TRUE(!fifo || !is_cache_tag(*fifo));
}

}  // namespace
}  // namespace quarn::poolguard

// Update-protocol records: their wire form, the line reader, and the stream decoder with its cap.
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "vek-net/src/update.hpp"

namespace quarn {
namespace {

// Builds a status with only upd_id set. Unset optional fields are omitted from the wire form, as
// the "x" case shows.
UpdStatus status(std::string id) {
    UpdStatus s;
    s.upd_id = std::move(id);
    return s;
}

TEST(UpdRecord, WireForm) {
    UpdStatus full = status("upds-3");
    full.channel = "beta";
    full.staged_version = 8;
    full.applied_version = 7;
    UpdStatus with_outcome = full;
    with_outcome.last_outcome = "applied";
    struct Case {
        UpdRecord record;
        const char* line;
    };
    // Each line is kind then upd_id, followed by the record's fields. Status optionals appear in
    // the order channel, staged_version, applied_version, last_outcome, and only when set. Quotes
    // inside strings are escaped.
    const Case cases[] = {
        {UpdStatusQuery{"upds-17"}, "{\"kind\":\"status_query\",\"upd_id\":\"upds-17\"}\n"},
        {status("x"), "{\"kind\":\"status\",\"upd_id\":\"x\"}\n"},
        {full,
         "{\"kind\":\"status\",\"upd_id\":\"upds-3\",\"channel\":\"beta\",\"staged_version\":8,\"applied_"
         "version\":7}\n"},
        {with_outcome,
         "{\"kind\":\"status\",\"upd_id\":\"upds-3\",\"channel\":\"beta\",\"staged_version\":8,\"applied_"
         "version\":7,"
         "\"last_outcome\":\"applied\"}\n"},
        {UpdQuery{"q", 5, "stable"},
         "{\"kind\":\"query\",\"upd_id\":\"q\",\"current_version\":5,\"channel\":\"stable\"}\n"},
        {UpdOffer{"o", "{}", "ab"},
         "{\"kind\":\"offer\",\"upd_id\":\"o\",\"metadata_json\":\"{}\",\"signature_hex\":\"ab\"}\n"},
        {UpdUpToDate{"u"}, "{\"kind\":\"up_to_date\",\"upd_id\":\"u\"}\n"},
        {UpdFetch{"f"}, "{\"kind\":\"fetch\",\"upd_id\":\"f\"}\n"},
        {UpdFetchArtifact{"f", "x86_64"},
         "{\"kind\":\"fetch_artifact\",\"upd_id\":\"f\",\"platform\":\"x86_64\"}\n"},
        {UpdChunk{"c", 10, "AA=="},
         "{\"kind\":\"chunk\",\"upd_id\":\"c\",\"offset\":10,\"data_b64\":\"AA==\"}\n"},
        {UpdDone{"d", 99}, "{\"kind\":\"done\",\"upd_id\":\"d\",\"total\":99}\n"},
        {UpdErr{"e", "bad \"x\""}, "{\"kind\":\"err\",\"upd_id\":\"e\",\"message\":\"bad \\\"x\\\"\"}\n"},
    };
    // `all` receives every line concatenated in one push after the loop. Its record count must
    // equal the number of cases, so adjacent lines do not run together.
    NdjsonDecoder all;
    std::string stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(encode_ndjson(c.record), c.line);
        // A fresh decoder per case keeps leftover bytes from one case out of the next.
        NdjsonDecoder d;
        auto back = d.push(encode_ndjson(c.record));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0], c.record);
        stream += c.line;
    }
    // The 43 bytes include the trailing newline. The base64 of this line is the data_b64 carried
    // in the frame test's send frame.
    EXPECT_EQ(encode_ndjson(UpdStatusQuery{"upds-17"}).size(), 43u);
    EXPECT_EQ(base64_encode(encode_ndjson(UpdStatusQuery{"upds-17"})),
              "eyJraW5kIjoic3RhdHVzX3F1ZXJ5IiwidXBkX2lkIjoidXBkcy0xNyJ9Cg==");
    EXPECT_EQ(all.push(stream).size(), std::size(cases));
}

TEST(UpdRecord, LineReader) {
    UpdStatus chan = status("a");
    chan.channel = "c";
    UpdStatus versions = status("a");
    versions.staged_version = 2;
    struct Case {
        const char* line;
        std::optional<UpdRecord> value;
    };
    // Objects accept any member order, treat null optionals as absent, skip unknown members even
    // when repeated, and ignore surrounding whitespace and \r. Arrays are positional, with null
    // standing for a skipped optional, and the wrong element count fails. Duplicate known members,
    // an unknown kind, a missing kind or upd_id, wrong or negative number types, trailing text,
    // and blank lines all fail.
    const Case cases[] = {
        {R"({"upd_id":"upds-1","kind":"status"})", status("upds-1")},
        {R"({"kind":"status","upd_id":"a","channel":null})", status("a")},
        {R"({"kind":"status","upd_id":"a","channel":"c","newer":[1,{"x":2}]})", chan},
        {R"({"kind":"status","upd_id":"a","x":1,"x":2})", status("a")},
        {"  {\"kind\":\"status\",\"upd_id\":\"a\"}\r", status("a")},
        {R"(["status","upds-1"])", status("upds-1")},
        {R"(["status","a",null,2])", versions},
        {R"(["done","x",3])", UpdDone{"x", 3}},
        {R"(["done","x"])", std::nullopt},
        {R"(["up_to_date","x","y"])", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"kind":"status","upd_id":"a","upd_id":"b"})", std::nullopt},
        {R"({"kind":"status","upd_id":"a","kind":"status"})", std::nullopt},
        {R"({"kind":"statu","upd_id":"a"})", std::nullopt},
        {R"({"upd_id":"a"})", std::nullopt},
        {R"({"kind":1,"upd_id":"a"})", std::nullopt},
        {R"({"kind":"status"})", std::nullopt},
        {R"({"kind":"status","upd_id":"a","staged_version":-1})", std::nullopt},
        {R"({"kind":"status","upd_id":"a","staged_version":1.0})", std::nullopt},
        {R"({"kind":"status","upd_id":"a","staged_version":"1"})", std::nullopt},
        {R"({"kind":"status","upd_id":7})", std::nullopt},
        {R"({"kind":"status","upd_id":"a"} x)", std::nullopt},
        {R"({"kind":"status","upd_id":"a"}{})", std::nullopt},
        {"", std::nullopt},
        {" \t\r", std::nullopt},
        {"\"status\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Decodes a single line, given without its newline.
        auto r = decode_upd_line(c.line);
        if (c.value) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, *c.value);
        } else {
            EXPECT_FALSE(r);
        }
    }
}

TEST(NdjsonDecoder, SplitsAndDropsBadLines) {
    const std::string a = encode_ndjson(UpdStatusQuery{"1"}), b = encode_ndjson(UpdDone{"2", 3});
    NdjsonDecoder d;
    // Two complete lines in one push yield two records, in order.
    auto two = d.push(a + b);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], UpdRecord(UpdStatusQuery{"1"}));
    EXPECT_EQ(two[1], UpdRecord(UpdDone{"2", 3}));

    // A line split across three pushes yields nothing until its newline arrives. The earlier
    // pieces are held in the buffer.
    EXPECT_TRUE(d.push(a.substr(0, 5)).empty());
    EXPECT_TRUE(d.push(a.substr(5, 10)).empty());
    auto third = d.push(a.substr(15));
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0], UpdRecord(UpdStatusQuery{"1"}));

    // The five malformed lines and the empty line are dropped without stopping the decoder. The
    // \r\n-terminated good line decodes, and the unterminated last line stays buffered.
    auto one = d.push(
        "{\"kind\":\"nope\",\"upd_id\":\"a\"}\n"
        "{\"kind\":\"status\"}\n"
        "{\"kind\":\"status\",\"upd_id\":\"a\",\"upd_id\":\"b\"}\n"
        "{\"kind\":\"status\",\"kind\":\"status\",\"upd_id\":\"a\"}\n"
        "{\"kind\":\"status\",\"upd_id\":\"a\",\"applied_version\":-3}\n"
        "\n"
        "{\"kind\":\"status\",\"upd_id\":\"good\"}\r\n"
        "{\"kind\":\"status\",\"upd_id\":\"rest");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], UpdRecord(status("good")));
    // buffered() is exactly the byte count after the last newline.
    EXPECT_EQ(d.buffered(), std::string("{\"kind\":\"status\",\"upd_id\":\"rest").size());
    auto rest = d.push("\"}\n");
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], UpdRecord(status("rest")));
}

TEST(NdjsonDecoder, LinesPastTheCapAreDroppedNeverBuffered) {
    const std::string good = encode_ndjson(status("ok"));
    {
        // With a cap of 64, the second 40-byte push would exceed the cap, so the line is dropped
        // instead of the buffer growing. Its remaining bytes are discarded up to the newline,
        // after which the good line decodes.
        NdjsonDecoder d(64);
        EXPECT_TRUE(d.push(std::string(40, 'x')).empty());
        EXPECT_TRUE(d.push(std::string(40, 'x')).empty());
        EXPECT_LE(d.buffered(), 64u);
        EXPECT_TRUE(d.push(std::string(20, 'x')).empty());
        EXPECT_LE(d.buffered(), 64u);
        auto out = d.push("\n" + good);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], UpdRecord(status("ok")));
    }
    {
        // A valid record longer than the cap in one push is never parsed.
        NdjsonDecoder d(64);
        // An 80-character id makes this line longer than 64, so it is skipped even though it is
        // valid. The good line after it still decodes, and nothing remains buffered.
        UpdStatus long_one = status(std::string(80, 'y'));
        auto out = d.push(encode_ndjson(long_one) + good);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], UpdRecord(status("ok")));
        EXPECT_EQ(d.buffered(), 0u);
    }
    {
        // Exactly at the cap: parsed, however it arrives.
        std::string line = encode_ndjson(status(""));
        line.pop_back();
        line = "{\"kind\":\"status\",\"upd_id\":\"" + std::string(64 - line.size(), 'z') + "\"}";
        ASSERT_EQ(line.size(), 64u);
        NdjsonDecoder d(64);
        // A line of exactly 64 bytes decodes whether it arrives as 30 + 34 bytes or whole. The
        // extra leading space makes it 65 bytes, so it is dropped, which shows the cap counts
        // whitespace too.
        EXPECT_TRUE(d.push(line.substr(0, 30)).empty());
        auto out = d.push(line.substr(30) + "\n");
        ASSERT_EQ(out.size(), 1u);
        NdjsonDecoder whole(64);
        EXPECT_EQ(whole.push(line + "\n").size(), 1u);
        NdjsonDecoder over(64);
        EXPECT_TRUE(over.push(" " + line + "\n").empty());
    }
    {
        // A long line that ends inside a later push: what follows its newline still decodes.
        NdjsonDecoder d(16);
        // With a cap of 16, 200 bytes with no newline are dropped rather than buffered.
        EXPECT_TRUE(d.push(std::string(100, 'q')).empty());
        EXPECT_EQ(d.buffered(), 0u);
        EXPECT_TRUE(d.push(std::string(100, 'q')).empty());
        // "qq\n" ends the overlong line, but the fetch line is 29 bytes, which is still over 16.
        auto out = d.push("qq\n{\"kind\":\"fetch\",\"upd_id\":\"f\"}\n");
        EXPECT_TRUE(out.empty());  // the fetch line itself passes the 16-byte cap
        // With a cap of 40, the decoder resumes after the overlong line's newline, and the 29-byte
        // fetch line fits and decodes.
        NdjsonDecoder e(40);
        EXPECT_TRUE(e.push(std::string(100, 'q')).empty());
        out = e.push("q\n{\"kind\":\"fetch\",\"upd_id\":\"f\"}\n");
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], UpdRecord(UpdFetch{"f"}));
    }
}

}  // namespace
}  // namespace quarn

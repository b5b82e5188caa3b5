// The audit's stream rule over many bodies of one feed that all hold the same tokens: the report grows
// with the file, not with the bodies times the tokens (which here would be tens of billions of lines).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "alloc_meter.hpp"
#include "quarn/src/brain_read.hpp"
#include "quarn/tests/brain_read_fixture.hpp"
#include "scale_input.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::peak_bytes;
using testing::repeated;
using testing::TempDir;

TEST(BrainReadScale, ATokenInManyBodiesOfOneFeedIsReportedOnce) {
    constexpr size_t kFns = 100'000;
    struct Case {
        const char* name;
        std::string text;
        unsigned first_line;  // of the first call_deadline, each further one on the next line
    };
    const Case cases[] = {
        {"signatures that all open one body",
         repeated("fn serve_a_feed(\n", kFns) + "{\n" + repeated("call_deadline\n", kFns) + "}\n", kFns + 2},
        {"bodies nested in one another, a token in each",
         repeated("fn serve_a_feed() { call_deadline\n", kFns) + repeated("}", kFns), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto findings = stream_lifetime_violations(c.text);
        ASSERT_TRUE(findings) << findings.error();
        ASSERT_EQ(findings->size(), kFns);
        const Finding want_last = {c.first_line + static_cast<unsigned>(kFns) - 1,
                                   "serve_a_feed: stream lifetime must not use call_deadline"};
        EXPECT_EQ(findings->front().line, c.first_line);
        EXPECT_EQ(findings->back(), want_last);
    }
}

// The audit reads a source through one buffer of a fixed size, whatever the source's: a source of
// 96 MB (ordinary code of every kind of token, then a string and a comment of 16 MB each) is judged
// holding a few megabytes.
TEST(BrainReadScale, ALargeSourceIsReadInBoundedMemory) {
    const std::string piece =
        "/// Handles a request and returns its reply.\n"
        "pub fn handle<'a, T: Clone>(ctx: &'a mut Context, items: &[T]) -> Result<Reply<'a>, Error> {\n"
        "    let name = \"request \\\"quoted\\\" \\\\ path \\u{2014} caf\xC3\xA9\";\n"
        "    let pattern = r#\"^[a-z]+\"(\\d{2,})\"$\"#;\n"
        "    /* Counting starts at one: /* nested */ zero is the handshake. */\n"
        "    'outer: for (i, item) in items.iter().enumerate() {\n"
        "        if item.sep() == '\\'' || item.sep() == '{' { continue 'outer; }\r\n"
        "        let bytes = b\"\\x00\\xff\"; let n = 0x1F_u8 + 1_000;\n"
        "    }\n"
        "    Ok(Reply { name, marker: '\\u{2014}', pattern })\n"
        "}\n";
    constexpr size_t kSourceBytes = size_t{64} << 20;
    TempDir t;
    for (const auto& [rel, text] : testing::conforming_brain_read_tree()) t.write("root/" + rel, text);
    {
        std::ofstream big(t.write("root/crates/big/src/lib.rs", ""), std::ios::binary);
        // Whole pieces only, the long string and comment included: a megabyte of them at a write.
        const std::string block = repeated(piece, (size_t{1} << 20) / piece.size());
        for (size_t written = 0; written < kSourceBytes; written += block.size()) big << block;
        big << "\"" << std::string(kSourceBytes / 4, 's') << "\"\n/*" << std::string(kSourceBytes / 4, 'c')
            << "*/\n";
        ASSERT_TRUE(big.good());
    }
    // The meter counts this program's allocations.
    ASSERT_GE(peak_bytes([] { std::vector<char> held(1 << 20); }), size_t{1} << 20);

    Result<std::string, std::string> verdict = Err{std::string()};
    const size_t held = peak_bytes([&] { verdict = brain_read_audit(t / "root"); });
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(*verdict,
              "BRAIN_READ_AUDIT_OK: 5 crate Rust files; nine feeds + attach explicit None; four reply "
              "controls; zero retired reader symbols");
    EXPECT_LT(held, size_t{4} << 20) << held;
}

}  // namespace
}  // namespace quarn

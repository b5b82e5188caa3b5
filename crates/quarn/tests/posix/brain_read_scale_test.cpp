// The audit's stream rule over many bodies of one feed that all hold the same tokens: the report grows
// with the file, not with the bodies times the tokens (which here would be tens of billions of lines).
#include <gtest/gtest.h>

#include <string>

#include "quarn/src/brain_read.hpp"
#include "scale_input.hpp"

namespace quarn {
namespace {

using testing::repeated;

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

}  // namespace
}  // namespace quarn

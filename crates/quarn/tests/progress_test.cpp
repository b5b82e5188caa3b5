#include "quarn/src/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quarn {
namespace {

TEST(ProgressLine, DrawsAtOnceThenAtMostTenTimesASecondAndErases) {
    std::ostringstream term;
    uint64_t now = 5'000'000'000;
    {
        ProgressLine line(term, [&now] { return now; });
        struct Step {
            uint64_t after_ms;
            const char* text;
            const char* drawn;  // what reaches the terminal
        };
        const std::vector<Step> steps = {
            {0, "a: 1/3", "\ra: 1/3"},
            {99, "a: 2/3", ""},  // too soon after the last drawing
            {1, "a: 2/3, more", "\ra: 2/3, more"},
            {100, "a: 3/3", "\ra: 3/3      "},  // blanks over what the longer text left
        };
        for (const auto& s : steps) {
            now += s.after_ms * 1'000'000;
            term.str("");
            line.show(s.text);
            EXPECT_EQ(term.str(), s.drawn) << s.text;
        }
        term.str("");
        line.erase();
        EXPECT_EQ(term.str(), "\r      \r");
        term.str("");
        line.erase();
        EXPECT_EQ(term.str(), "");  // erased once only
        now += 1'000'000'000;
        line.show("b");
    }
    EXPECT_EQ(term.str(), "\rb\r \r");  // the line leaves no text behind when it goes
}

TEST(ProgressLine, NothingDrawnNothingErased) {
    std::ostringstream term;
    {
        ProgressLine line(term, [] { return uint64_t{0}; });
    }
    EXPECT_EQ(term.str(), "");
}

}  // namespace
}  // namespace quarn

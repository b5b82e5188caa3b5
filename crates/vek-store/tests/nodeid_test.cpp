#include "vek-store/src/nodeid.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace quarn {
namespace {

TEST(ParseHex32, AcceptsExactlySixtyFourAsciiCharactersOfHexPairs) {
    const std::string lower = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
    std::string upper = lower;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string plus = lower;
    plus.replace(54, 2, "+3");  // the pair "03"
    std::string minus = lower;
    minus.replace(54, 2, "-3");
    std::string blank = lower;
    blank.replace(54, 2, " 3");
    std::string non_ascii = lower.substr(0, 62) + "\xc3\xa9";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"lowercase", lower, true},         {"uppercase", upper, true},
        {"plus sign pair", plus, true},     {"minus sign pair", minus, false},
        {"blank in pair", blank, false},    {"63 digits", lower.substr(0, 63), false},
        {"65 digits", lower + "0", false},  {"non-ASCII", non_ascii, false},
        {"trailing CR LF", lower + "\r\n", false}, {"empty", "", false},
    };
    auto expected = parse_hex32(lower);
    ASSERT_TRUE(expected);
    EXPECT_EQ(node_key_hex(*expected), lower);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_hex32(c.text);
        EXPECT_EQ(r.has_value(), c.ok);
        if (c.ok && r) {
            EXPECT_EQ(*r, *expected);
        }
    }
    std::string plus_f = std::string(62, '0') + "+f";
    EXPECT_EQ((*parse_hex32(plus_f))[31], 15);
}

}  // namespace
}  // namespace quarn

// The changelog page: title rules, the cuts of code-bearing comments, the tracker-code finder.
#include <gtest/gtest.h>

#include "quarn/src/changelog.hpp"

namespace quarn {
namespace {

const std::string kNote =
    "> **Generated** from the repository `CHANGELOG.md` (`cargo run -p quarn -- gen`) and drift-gated in CI "
    "\xE2\x80\x94 this page cannot disagree with the changelog. Do not edit by hand.\n\n";

TEST(RenderChangelog, FixedPartsHaveTheirSizes) {
    EXPECT_EQ(kNote.size(), 175u);
    EXPECT_EQ(render_changelog(""), "# Changelog\n\n" + kNote);
    EXPECT_EQ(render_changelog("").size(), 13u + 175u);
}

TEST(RenderChangelog, Cases) {
    struct Case {
        const char* name;
        std::string changelog;
        std::string title;  // the page is title + note + body
        std::string body;
    };
    const Case cases[] = {
        // Title rules.
        {"own title kept", "# Changelog\n\n## 1.0\n- a\n", "# Changelog\n\n", "## 1.0\n- a\n"},
        {"own title of any text", "# Release notes\n- a\n", "# Release notes\n\n", "- a\n"},
        {"empty first line: fallback title, own title stays in the body", "\n# Changelog\n- a\n",
         "# Changelog\n\n", "# Changelog\n- a\n"},
        {"first line without \"# \"", "#Changelog\n- a\n", "# Changelog\n\n", "#Changelog\n- a\n"},
        {"one line without a line end", "# Changelog", "# Changelog\n\n", "# Changelog"},
        {"title only", "# Changelog\n", "# Changelog\n\n", ""},
        {"all leading line ends of the body go, nothing else", "# C\n\n\n\n  - a\n\n", "# C\n\n",
         "  - a\n\n"},
        {"CR LF line ends become LF", "# C\r\n\r\n- a\r\n<!-- REQ-A1 -->\r\n- b\r\n", "# C\n\n",
         "- a\n- b\n"},
        {"a lone CR stays", "# C\r\n- a\rb\n", "# C\n\n", "- a\rb\n"},

        // Cuts.
        {"whole-line comment goes with its line end", "# C\n- a\n<!-- REQ-A1 -->\n- b\n", "# C\n\n",
         "- a\n- b\n"},
        {"whole line with white space around the comment", "# C\n- a\n \t<!-- ADR-3 -->  \xE3\x80\x80\n- b\n",
         "# C\n\n", "- a\n- b\n"},
        {"whole line at the end of the text, no line end", "# C\n- a\n<!-- F-1 -->", "# C\n\n", "- a\n"},
        {"inline comment: only the comment goes, spaces stay", "# C\n- a <!-- REQ-A1 --> b\n", "# C\n\n",
         "- a  b\n"},
        {"comment ending a text line", "# C\n- a <!-- ADR-3 -->\n- b\n", "# C\n\n", "- a \n- b\n"},
        {"comment starting a text line", "# C\n<!-- F-9 -->- a\n", "# C\n\n", "- a\n"},
        {"comment over several lines", "# C\n- a\n<!-- first\n  REQ-B2 second -->\n- b\n", "# C\n\n",
         "- a\n- b\n"},
        {"comment without a code stays", "# C\n<!-- tidy this -->\n- a\n", "# C\n\n",
         "<!-- tidy this -->\n- a\n"},
        {"two codes in one comment, cut once", "# C\n- a\n<!-- F-12 and M3-W4 -->\n- b\n", "# C\n\n",
         "- a\n- b\n"},
        {"two comments on one line", "# C\n<!-- REQ-A1 --> x <!-- F-2 -->\n", "# C\n\n", " x \n"},
        {"a comment in the title line", "# C <!-- REQ-A1 -->\n- a\n", "# C \n\n", "- a\n"},
        {"the title line cut whole", "<!-- REQ-A1 -->\n# C\n- a\n", "# C\n\n", "- a\n"},
        {"unclosed comment left in place", "# C\n- a <!-- REQ-A1 never closed\n- b\n", "# C\n\n",
         "- a <!-- REQ-A1 never closed\n- b\n"},
        {"code after a comment that closed", "# C\n<!-- note --> REQ-A1 -->\n", "# C\n\n",
         "<!-- note --> REQ-A1 -->\n"},
        {"\"<!-->\" counts as closed", "# C\n<!--> REQ-A1 -->\n", "# C\n\n", "<!--> REQ-A1 -->\n"},
        {"bare codes stay", "# C\n- fixes REQ-A1 and (F-2)\n", "# C\n\n", "- fixes REQ-A1 and (F-2)\n"},
        {"closer touching the code, a later comment exists",
         "# C\n- a <!-- REQ-A1--> kept\n- b <!-- other --> c\n", "# C\n\n",
         "- a  kept\n- b <!-- other --> c\n"},
        {"closer touching the code, no later comment", "# C\n<!-- REQ-A1-->\n- a\n", "# C\n\n", "- a\n"},
        {"closer touching a releases code", "# C\n- x<!-- releases#41-->\n<!-- keep -->\n", "# C\n\n",
         "- x\n<!-- keep -->\n"},

        // What is and is not a code.
        {"boundaries: _ ( - and space", "# C\n<!--_REQ-A1-->\n<!--(F-2)-->\n<!---ADR-5-->\n<!--M12-W3-->\n",
         "# C\n\n", ""},
        {"non-codes",
         "# C\n<!-- REQ-a1 -->\n<!-- XADR-1 -->\n<!-- M-W1 -->\n<!-- XM3-W1 -->\n<!-- 3-W1 -->\n<!-- M3-W "
         "-->\n"
         "<!-- F-x 9F-1 releases#x REQ- -->\n",
         "# C\n\n",
         "<!-- REQ-a1 -->\n<!-- XADR-1 -->\n<!-- M-W1 -->\n<!-- XM3-W1 -->\n<!-- 3-W1 -->\n<!-- M3-W -->\n"
         "<!-- F-x 9F-1 releases#x REQ- -->\n"},
        {"code at the very end of an unclosed comment", "# C\n<!-- REQ-", "# C\n\n", "<!-- REQ-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_changelog(c.changelog), c.title + kNote + c.body);
    }
}

TEST(FindTrackerCodes, GroupedByFormThenInTextOrder) {
    std::string_view text = "M1-W2 F-3 releases#4 ADR-5 REQ-C F-6x (REQ-Dd)";
    std::vector<ByteRange> want = {{27, 32}, {39, 45}, {21, 26}, {6, 9}, {33, 37}, {10, 20}, {0, 5}};
    EXPECT_EQ(find_tracker_codes(text), want);
}

TEST(FindTrackerCodes, OverlappingSpansOfDifferentFormsBothListed) {
    std::vector<ByteRange> want = {{0, 9}, {6, 9}};
    EXPECT_EQ(find_tracker_codes("REQ-A-F-1)"), want);
}

TEST(CodeToken, LettersDigitsDashesAndHashes) {
    EXPECT_EQ(code_token("F-2)"), "F-2");
    EXPECT_EQ(code_token("REQ-A1--> x"), "REQ-A1--");
    EXPECT_EQ(code_token("releases#41#b c"), "releases#41#b");
    EXPECT_EQ(code_token(""), "");
}

TEST(EnclosingComment, WholeLinesOrTheCommentAlone) {
    struct Case {
        const char* name;
        std::string text;
        size_t code_at;
        std::optional<ByteRange> want;
    };
    const Case cases[] = {
        {"whole line", "a\n<!-- F-1 -->\nb\n", 7, ByteRange{2, 15}},
        {"inline", "a <!-- F-1 --> b", 7, ByteRange{2, 14}},
        {"not in a comment", "a F-1 <!-- x -->", 2, std::nullopt},
        {"unclosed", "<!-- F-1", 5, std::nullopt},
        {"the closer searched from the code's start", "<!-- F-1--> x <!-- y -->", 5, ByteRange{0, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteRange code{c.code_at, c.code_at + code_token(std::string_view(c.text).substr(c.code_at)).size()};
        EXPECT_EQ(enclosing_comment(c.text, code), c.want);
    }
}

}  // namespace
}  // namespace quarn

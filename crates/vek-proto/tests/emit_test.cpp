/*
 * Tests escape_line against a table of inputs and expected lines, and both emit_line forms. It
 * checks appending to a stream, reporting a stream already in a failed state, writing through a
 * pipe, and failing once the descriptor is closed.
 */
#include "vek-proto/src/emit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

TEST(EscapeLine, OneLinePerEmission) {
    struct Case {
        const char* name;
        std::string text;
        std::string line;
    };
    // Each row traces one rule; for example, "a\n\n" keeps only the last LF as the line's own and
    // escapes the first, giving "a\\n" plus LF.
    const Case cases[] = {
        {"empty", "", "\n"},
        {"plain", "a", "a\n"},
        {"own line end", "a\n", "a\n"},
        {"own CR LF line end", "a\r\n", "a\n"},
        {"interior line feed", "a\nb", "a\\nb\n"},
        {"only one trailing LF is the line's own", "a\n\n", "a\\n\n"},
        {"CR alone at the end is escaped", "a\r", "a\\r\n"},
        {"CR before a kept LF", "a\r\n\n", "a\\r\\n\n"},
        {"interior CR LF", "a\r\nb", "a\\r\\nb\n"},
        {"backslash n is written unchanged", "a\\nb", "a\\nb\n"},
        {"only a line end", "\n", "\n"},
        {"non-ASCII passes", "RELEASE_KEY_BAD:k\n\xE2\x80\x94 x", "RELEASE_KEY_BAD:k\\n\xE2\x80\x94 x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_line(c.text), c.line);
    }
}

TEST(EmitLine, WritesTheEscapedLineToAStream) {
    std::ostringstream out;
    // The prefix shows that emit_line appends after existing output with no separator, rather than
    // replacing it.
    out << "before|";
    ASSERT_TRUE(emit_line(out, "id\nwith break"));
    ASSERT_TRUE(emit_line(out, "next\r\n"));
    EXPECT_EQ(out.str(), "before|id\\nwith break\nnext\n");
}

TEST(EmitLine, ReportsAFailedStream) {
    std::ostringstream out;
    // The stream fails before the call, so the single write cannot succeed; the test requires only
    // a nonzero error code.
    out.setstate(std::ios::badbit);
    auto r = emit_line(out, "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().code, 0);
}

TEST(EmitLine, FileDescriptorForm) {
    int fds[2];
    ASSERT_TRUE(testing::make_pipe(fds));
    ASSERT_TRUE(emit_line_fd(fds[1], "a\nb\n"));
    ::close(fds[1]);
    // Sixteen bytes is more than the five expected ("a", backslash, "n", "b", LF), so one read can
    // return the whole line.
    char buf[16] = {};
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "a\\nb\n");

    // fds[1] was closed above, so this write must fail with the closed-descriptor error.
    auto r = emit_line_fd(fds[1], "closed");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), testing::system_error(testing::Provoked::ClosedDescriptor));
}

}  // namespace
}  // namespace quarn

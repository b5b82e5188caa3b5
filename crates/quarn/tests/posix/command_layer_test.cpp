// The command layer under the handlers: option words, the clock, stops and required tools.
#include <gtest/gtest.h>

#include "base/stop.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/cli.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/run.hpp"
#include "testsupport/handler.hpp"

namespace quarn {
namespace {

Env base_env(const std::string& path = "/usr/bin:/bin") {
    return Env::from({{"PATH", path}});
}

TEST(Options, ArgValueTakesTheFirstOccurrence) {
    using W = std::vector<std::string>;
    EXPECT_EQ(arg_value(W{"--step", "--key"}, "--step"), "--key");
    EXPECT_EQ(arg_value(W{"--step", "a", "--step", "b"}, "--step"), "a");
    EXPECT_EQ(arg_value(W{"x", "--step"}, "--step"), std::nullopt);
    EXPECT_EQ(arg_value(W{"--step", "--step", "b"}, "--step"), "--step");
    EXPECT_EQ(arg_values(W{"--lane", "--lane", "x"}, "--lane"), (W{"--lane", "x"}));
    EXPECT_EQ(arg_values(W{"--lane", "a", "--lane"}, "--lane"), (W{"a"}));
    EXPECT_TRUE(has_flag(W{"--root", "--reap"}, "--reap"));
    EXPECT_FALSE(has_flag(W{"--reaper"}, "--reap"));
}

// What the refusing commands hold against a word: consistent with arg_value, a word right after a
// valued option is its value whatever it looks like; a flag takes no value.
TEST(Options, FirstUnknownOptionSkipsValuesOnly) {
    using W = std::vector<std::string>;
    struct Case {
        W words;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--path", "-x", "--label", "--floor-gb"}, std::nullopt},
        {{"--label", "--path", "-x"}, std::nullopt},
        {{"plain", "--path"}, std::nullopt},
        {{"--reap", "--reap"}, std::nullopt},
        {{"--floor-gb=1"}, "--floor-gb=1"},
        {{"--path", "a", "--pth", "b", "-z"}, "--pth"},
        {{"--reap", "-x"}, "-x"},
        {{"x", "-"}, "-"},
        {{"--"}, "--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(first_unknown_option(c.words, {"--path", "--label", "--floor-gb"}, {"--reap"}), c.want);
    }
}

// Left to right: a valued option takes the next word whatever it looks like (nothing as the last
// word), a flag takes none, and the first other word ends the reading with nothing after it handed
// on, or goes to `other`.
TEST(Options, TableReadsInOrderUpToTheFirstUnknownWord) {
    using W = std::vector<std::string>;
    struct Case {
        W words;
        std::string want_log;
        std::optional<std::string> want_unknown;
    };
    const Case cases[] = {
        {{}, "", std::nullopt},
        {{"--path", "--reap", "--reap"}, "path=--reap reap ", std::nullopt},
        {{"--path", "a", "--path"}, "path=a path=- ", std::nullopt},
        {{"--reap", "--pth", "b", "--path", "c"}, "reap ", "--pth"},
        {{"--path", "a", "plain", "--reap"}, "path=a ", "plain"},
        {{"--path=a"}, "", "--path=a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::string log;
        const OptionRule table[] = {
            OptionRule::value("--path",
                              [&](const OptionValue& v) { log += "path=" + v.value_or("-") + " "; }),
            OptionRule::flag("--reap", [&] { log += "reap "; }),
        };
        EXPECT_EQ(read_option_table(c.words, table), c.want_unknown);
        EXPECT_EQ(log, c.want_log);
    }
    std::string log;
    const OptionRule table[] = {OptionRule::flag("--reap", [&] { log += "reap "; })};
    EXPECT_EQ(read_option_table(W{"a", "--reap", "-x"}, table, [&](const std::string& w) { log += w + " "; }),
              std::nullopt);
    EXPECT_EQ(log, "a reap -x ");
}

TEST(NowMs, TruncatesAndRefusesTimeBeforeTheEpoch) {
    EXPECT_EQ(static_cast<uint64_t>(now_ms_from({1, 999'999'999})), 1999u);
    EXPECT_EQ(static_cast<uint64_t>(now_ms_from({0, 0})), 0u);
    try {
        now_ms_from({-1, 500'000'000});
        FAIL() << "no stop";
    } catch (const Stop& s) {
        EXPECT_EQ(s.message, "system clock is before the Unix epoch");
    }
}

TEST(StopText, NamesThreadLocationAndMessage) {
    try {
        stop_with("step", "it broke");
    } catch (const Stop& s) {
        EXPECT_EQ(s.message, "step: it broke");
        std::string t = stop_text(s);
        EXPECT_TRUE(
            t.starts_with("thread 'main' stopped at crates/quarn/tests/posix/command_layer_test.cpp:"))
            << t;
        EXPECT_TRUE(t.ends_with(":\nstep: it broke\n")) << t;
    }
}

TEST(RunMustSucceed, StopTexts) {
    testing::TestCtx t(base_env());
    struct Case {
        Command cmd;
        std::string want;
    } cases[] = {
        {Command("no-such-program-anywhere"), "step: No such file or directory (os error 2)"},
        {Command("sh", {"-c", "exit 1"}), "step failed"},
        {Command("sh", {"-c", "kill -9 $$"}), "step failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        try {
            run_must_succeed(t, c.cmd, "step");
            ADD_FAILURE() << "no stop";
        } catch (const Stop& s) {
            EXPECT_EQ(s.message, c.want);
        }
    }
    EXPECT_NO_THROW(run_must_succeed(t, Command("true"), "step"));
    // The stop names the line that asked for the tool, not the helper's own.
    int line = __LINE__ + 2;
    try {
        run_must_succeed(t, Command("false"), "step");
    } catch (const Stop& s) {
        EXPECT_EQ(s.loc.line(), static_cast<unsigned>(line));
        EXPECT_STREQ(s.loc.file_name(), "crates/quarn/tests/posix/command_layer_test.cpp");
    }
}

}  // namespace
}  // namespace quarn

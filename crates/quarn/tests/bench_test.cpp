// The bench ledger's writer and reader, and bench-report, in-process.
#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "quarn/src/bench.hpp"
#include "quarn/src/bench_report.hpp"
#include "quarn/src/handlers.hpp"
#include "testsupport/handler.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::TempDir;

// Spliced into the expected report texts by string-literal concatenation.
#define EM "\xE2\x80\x94"

// Picks the expected separator in ledger paths, since the ledger path is joined with the native
// one.
const bool kWindows = kNativePathStyle == PathStyle::Windows;

TEST(JsonString, EscapesBackslashQuoteAndControlCharacters) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(a\b)", R"("a\\b")"},
        {R"(\")", R"("\\\"")"},
        {"line\nbreak\ttab\rcr", R"("line\nbreak\ttab\rcr")"},
        {"esc\x1b[2K bell\x07 \x7f", "\"esc\\u001b[2K bell\\u0007 \x7f\""},
        {"\xC3\xBC\xE4\xB8\xAD", "\"\xC3\xBC\xE4\xB8\xAD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(json_string(c.in), c.want);
    }
}

// Letters, digits and `-` stay, and `_`, `.` and space become a dash. Dashes follow characters,
// not bytes: the six-byte case gives two, a byte that fails as UTF-8 gives one, and empty stays
// empty.
TEST(SanitizeHost, OneDashPerCharacter) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"ci-runner-07", "ci-runner-07"},
        {"a_b.c", "a-b-c"},
        {"\xC3\xBC", "-"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "--"},
        {"Build Box", "Build-Box"},
        {"", ""},
        {"x\xFFy", "x-y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_host(c.in), c.want);
    }
    // The host is sanitised before the name is built and joined to the folder with the native
    // separator; an empty folder gives the bare file name.
    EXPECT_EQ(ledger_file_path("/l", "a_b.c"), kWindows ? "/l\\a-b-c.jsonl" : "/l/a-b-c.jsonl");
    EXPECT_EQ(ledger_file_path("", "h"), "h.jsonl");
}

// COMPUTERNAME is read first and wins whenever it is valid, even when empty. A value failing the
// UTF-8 check is passed over for HOSTNAME, and when neither gives a name the result is
// `unknown-host`.
TEST(HostName, ComputerNameThenHostnameThenUnknown) {
    struct Case {
        const char* name;
        Env env;
        const char* want;
    } cases[] = {
        {"computername wins", Env::from({{"COMPUTERNAME", "CI_A"}, {"HOSTNAME", "b"}}), "CI_A"},
        {"empty computername still wins", Env::from({{"COMPUTERNAME", ""}, {"HOSTNAME", "b"}}), ""},
        {"invalid computername skipped", Env::from({{"COMPUTERNAME", "\xFF"}, {"HOSTNAME", "b"}}), "b"},
        {"hostname alone", Env::from({{"HOSTNAME", "b.local"}}), "b.local"},
        {"both invalid", Env::from({{"COMPUTERNAME", "\xFF"}, {"HOSTNAME", "\xC0\x80"}}), "unknown-host"},
        {"neither", Env::from({{"PATH", "/bin"}}), "unknown-host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // nullopt: no system host name is offered.
        EXPECT_EQ(host_name(c.env, std::nullopt), c.want);
    }
}

// The second argument is used only when neither variable is set: an exported HOSTNAME still wins,
// and an invalid system name falls through to `unknown-host`.
TEST(HostName, SystemHostNameStandsInForUnexportedVariables) {
    EXPECT_EQ(host_name(Env::from({{"PATH", "/bin"}}), "build-07"), "build-07");
    EXPECT_EQ(host_name(Env::from({{"HOSTNAME", "b"}}), "build-07"), "b");
    EXPECT_EQ(host_name(Env{}, "\xFF"), "unknown-host");
}

TEST(RowTimestamp, MillisecondsAndZeroBeforeTheEpoch) {
    // Seconds times 1000 plus the whole milliseconds of the nanoseconds: 999'999'999 ns adds 999,
    // truncated rather than rounded up to the next second.
    EXPECT_EQ(row_timestamp_ms({1'700'000'000, 999'999'999}), 1'700'000'000'999u);
    EXPECT_EQ(row_timestamp_ms({0, 0}), 0u);
    // A negative seconds count clamps to 0, even with a nanosecond part.
    EXPECT_EQ(row_timestamp_ms({-1, 500'000'000}), 0u);
}

TEST(RowJsonLine, ExactBytesAndRoundTrip) {
    BenchRow row{"cargo \"test\" C:\\x", "ab12cd3", "ci_a", 1234, 1'700'000'000'123, false};
    std::string line = row_json_line(row);
    // Members come in a fixed order with no blanks, false is written out, and the step's quotes
    // and backslash are escaped.
    EXPECT_EQ(line, R"({"step":"cargo \"test\" C:\\x","key":"ab12cd3","host":"ci_a","duration_ms":1234,)"
                    R"("ts_ms":1700000000123,"ok":false})");
    // parse_row must invert the writer, doubled backslashes and quotes included.
    EXPECT_EQ(parse_row(line), row);
    row.ok = true;
    row.step = "\xC3\xBC\\\\\"\"";
    EXPECT_EQ(parse_row(row_json_line(row)), row);
}

// The reader scans text rather than parsing JSON. A string member may have blanks after its colon
// and jumps to the next quote, while a number must follow its colon at once and be unsigned
// decimal within u64. The first copy of a member wins, bytes around the object are ignored, and a
// backslash keeps the next byte literally. ok is false only when the exact bytes `"ok":false`
// appear anywhere in the line; the escaped form inside a string is not those bytes.
TEST(ParseRow, TextScanRules) {
    const std::string good = R"({"step":"s","key":"k","host":"h","duration_ms":5,"ts_ms":9,"ok":true})";
    struct Case {
        const char* name;
        std::string line;
        std::optional<BenchRow> want;
    } cases[] = {
        {"writer's line", good, BenchRow{"s", "k", "h", 5, 9, true}},
        {"blank after a number's colon", R"({"step":"s","key":"k","host":"h","duration_ms": 5,"ts_ms":9})",
         std::nullopt},
        {"blank after a string's colon", R"({"step": "s","key":"k","host":"h","duration_ms":5,"ts_ms":9})",
         BenchRow{"s", "k", "h", 5, 9, true}},
        {"ok false with a blank counts as ok",
         R"({"step":"s","key":"k","host":"h","duration_ms":5,"ts_ms":9,"ok": false})",
         BenchRow{"s", "k", "h", 5, 9, true}},
        {"ok false text anywhere marks a failure",
         R"({"step":"s","key":"k","host":"h","duration_ms":5,"ts_ms":9,"why":{"ok":false},"ok":true})",
         BenchRow{"s", "k", "h", 5, 9, false}},
        {"escaped inside a string it is not that text",
         R"({"step":"\"ok\":false","key":"k","host":"h","duration_ms":5,"ts_ms":9})",
         BenchRow{R"("ok":false)", "k", "h", 5, 9, true}},
        {"missing member", R"({"step":"s","key":"k","duration_ms":5,"ts_ms":9})", std::nullopt},
        {"above u64", R"({"step":"s","key":"k","host":"h","duration_ms":18446744073709551616,"ts_ms":9})",
         std::nullopt},
        {"u64 max", R"({"step":"s","key":"k","host":"h","duration_ms":18446744073709551615,"ts_ms":9})",
         BenchRow{"s", "k", "h", UINT64_MAX, 9, true}},
        {"reordered and extra members",
         R"(x {"ts_ms":9,"extra":[1],"host":"h","key":"k","duration_ms":5,"step":"s"} y)",
         BenchRow{"s", "k", "h", 5, 9, true}},
        {"first occurrence wins",
         R"({"step":"a","step":"b","key":"k","host":"h","duration_ms":5,"ts_ms":9,"ts_ms":1})",
         BenchRow{"a", "k", "h", 5, 9, true}},
        {"string skips to the next quote",
         R"({"step":123 "s","key":"k","host":"h","duration_ms":5,"ts_ms":9})",
         BenchRow{"s", "k", "h", 5, 9, true}},
        {"backslash n reads as n", R"({"step":"a\nb","key":"k","host":"h","duration_ms":5,"ts_ms":9})",
         BenchRow{"anb", "k", "h", 5, 9, true}},
        {"unterminated string", R"({"key":"k","host":"h","duration_ms":5,"ts_ms":9,"step":"abc)",
         std::nullopt},
        {"line ends after a backslash", R"({"key":"k","host":"h","duration_ms":5,"ts_ms":9,"step":"abc\)",
         std::nullopt},
        {"signed number", R"({"step":"s","key":"k","host":"h","duration_ms":+5,"ts_ms":9})", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_row(c.line), c.want);
    }
    // A raw line break (as an older writer left it) leaves two halves, neither of which is a row.
    std::string broken = R"({"step":"a)"
                         "\n"
                         R"(b","key":"k","host":"h","duration_ms":1,"ts_ms":2,"ok":true})";
    // Each half is tried on its own: the first ends in an open string, and the second has no step
    // member.
    for (std::string_view half : {std::string_view(broken).substr(0, broken.find('\n')),
                                  std::string_view(broken).substr(broken.find('\n') + 1)})
        EXPECT_EQ(parse_row(half), std::nullopt);
    // The writer keeps such a row on one line; the scanner reads "\n" as "n".
    auto escaped = parse_row(row_json_line({"a\nb\x1b", "k", "h", 1, 2, true}));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->step, "anbu001b");
}

// One ledger line with its line feed, ok defaulting to true, for building host files.
std::string line(std::string step, std::string key, std::string host, uint64_t dur, uint64_t ts,
                 bool ok = true) {
    return row_json_line({std::move(step), std::move(key), std::move(host), dur, ts, ok}) + "\n";
}

TEST(ReadLedger, WhichFilesAndLinesCount) {
    TempDir t;
    std::string dir = t / "ledger";
    t.write("ledger/b.jsonl", line("b1", "k", "b", 1, 20) + line("b2", "k", "b", 1, 10));
    t.write("ledger/a.jsonl",
            line("a1", "k", "a", 1, 20) + "not a row\n\n" +
                R"({"step":"a2","key":"k","host":"a","duration_ms":1,"ts_ms":5,"ok":true})" + "\r\n" +
                R"({"step":"a3","key":"k","host":"a","duration_ms":1,"ts_ms":30})");
    // Files named `.jsonl`, `.x.jsonl` and `a..jsonl` are read as well: each ends in `.jsonl`.
    t.write("ledger/.jsonl", line("empty-host", "k", "", 1, 20));
    t.write("ledger/.x.jsonl", line("dot-x", "k", "", 1, 20));
    t.write("ledger/a..jsonl", line("a-dot-dot", "k", "", 1, 40));
    // Names that differ only in case are one file on Windows.
    t.write(kWindows ? "ledger/U.JSONL" : "ledger/B.JSONL", line("upper", "k", "B", 1, 1));
    t.write("ledger/c.json", line("json", "k", "c", 1, 1));
    // The trailing byte makes this file fail as UTF-8, and the expected list shows that its valid
    // first row is not read either.
    t.write("ledger/e.jsonl", line("bad-utf8", "k", "e", 1, 1) + "\xFF\n");
    // A folder named like a ledger file is not descended into, and `c.json` is skipped for its
    // ending.
    t.write("ledger/d.jsonl/inner.jsonl", line("nested", "k", "d", 1, 1));

    std::vector<std::string> steps;
    for (const auto& row : read_ledger(dir)) steps.push_back(row.step);
    // Name order .jsonl, .x.jsonl, a..jsonl, a.jsonl, b.jsonl; then a stable sort by ts_ms.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"a2", "b2", "empty-host", "dot-x", "a1", "b1", "a3", "a-dot-dot"}));
    // A missing folder reads as no rows.
    EXPECT_TRUE(read_ledger(t / "missing").empty());
}

// Fields by position: step, runs, total, slowest, then the time and count of runs that repeat an
// earlier key. The successful s durations are 1, 2, 4 and 8, giving 4 runs, total 15 and slowest
// 8. Key a's two later runs give 4 + 8 = 12 and 2, and the failed rows add nothing, so failed-only
// gets no entry.
TEST(AggregateSteps, RepeatsTotalsAndOrder) {
    std::vector<BenchRow> rows = {
        {"s", "a", "h", 1, 1, true},  {"s", "b", "h", 2, 2, true},
        {"s", "a", "h", 4, 3, true},  {"s", "a", "h", 8, 4, true},
        {"t", "a", "h", 15, 5, true}, {"s", "z", "h", 100, 6, false},
        {"r", "a", "h", 15, 7, true}, {"\xC3\xA9", "a", "h", 15, 8, true},
        {"Z", "a", "h", 15, 9, true}, {"failed-only", "a", "h", 99, 10, false},
    };
    // Every total is 15, so the order falls to the step's bytes: `Z` (0x5A) comes before
    // lowercase, and the multi-byte name comes last.
    std::vector<StepAggregate> want = {
        {"Z", 1, 15, 15, 0, 0}, {"r", 1, 15, 15, 0, 0},        {"s", 4, 15, 8, 12, 2},
        {"t", 1, 15, 15, 0, 0}, {"\xC3\xA9", 1, 15, 15, 0, 0},
    };
    EXPECT_EQ(aggregate_steps(rows), want);
    // Raising one s row to 2 makes the s total 16, which puts it first: totals descend before
    // names break ties.
    rows[0].duration_ms = 2;
    EXPECT_EQ(aggregate_steps(rows)[0].step, "s");
}

// Below one minute the output is tenths of a second, with halves going to the even tenth (250
// gives 0.2, 1250 gives 1.2). 59'960 still prints 60.0s because minutes start only when the
// milliseconds reach 60'000. From there seconds are truncated (119'999 gives 1m59s), and minutes
// never roll into hours.
TEST(FormatDuration, TiesToEvenAndMinutes) {
    struct Case {
        uint64_t ms;
        const char* want;
    } cases[] = {
        {0, "0.0s"},           {49, "0.0s"},
        {50, "0.1s"},          {250, "0.2s"},
        {1250, "1.2s"},        {1350, "1.4s"},
        {59'940, "59.9s"},     {59'949, "59.9s"},
        {59'960, "60.0s"},     {60'000, "1m00s"},
        {61'500, "1m01s"},     {119'999, "1m59s"},
        {3'600'000, "60m00s"}, {36'061'000, "601m01s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(format_duration_ms(c.ms), c.want);
    }
}

// Milliseconds per hour and per day; kT is the newest row's timestamp in the small ledger.
constexpr uint64_t kT = 1'700'000'000'000, kH = 3'600'000, kD = 24 * kH;

// Three host files, one of them the empty host's; a 24-hour window over a week; a failed row;
// two steps with equal totals; two rows with the same ts_ms in different files.
void write_small_ledger(const TempDir& t) {
    t.write("ledger/ci-a.jsonl", line("build", "k1", "ci-a", 100'000, kT - 5 * kD) +
                                     line("lint", "k1", "ci-a", 5'000, kT - 2 * kD) +
                                     line("build", "k2", "ci-a", 120'000, kT - 20 * kH) +
                                     line("test", "k2", "ci-a", 30'000, kT - 10 * kH) +
                                     line("deploy", "k2", "ci-a", 9'000, kT - kH, false));
    t.write("ledger/ci-b.jsonl", line("test", "k1", "ci-b", 40'000, kT - 3 * kD) +
                                     line("test", "k2", "ci-b", 31'000, kT - 10 * kH) +
                                     line("fmt", "k2", "ci-b", 1'250, kT - 5 * kH) +
                                     line("lint", "k2", "ci-b", 4'000, kT));
    t.write("ledger/.jsonl", line("d\xC3\xB3"
                                  "cs",
                                  "k2", "", 1'250, kT - 6 * kH));
}

std::string run_report(const Words& words) {
    testing::HandlerRun r = testing::run_handler([&](Ctx& c) { bench_report(c, words); });
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(BenchReport, GoldenWithWindow) {
    TempDir t;
    write_small_ledger(t);
    std::string dir = t / "ledger";
    // The header counts 7 current rows, failed deploy included, and 5 steps without it. Trends
    // compare per-run averages: build is 120'000 against 100'000, +20%, and test is (30'000 +
    // 31'000) / 2 = 30'500 against 40'000, -23.75%, shown as -24%. The two test k2 rows share a
    // ts_ms; ci-a's file is read first, so ci-b's 31'000 is the repeat.
    EXPECT_EQ(run_report({"--ledger", dir, "--window-hours", "24"}),
              "ledger: " + dir +
                  "\n"
                  "row fields: step, key, host, duration_ms, ts_ms, ok\n"
                  "bench report " EM
                  " 7 row(s), 5 step(s), 1 failed row(s) excluded from the aggregates\n"
                  "\n"
                  "SLOWEST STEPS (by total time)\n"
                  "      2m00s  build                                    1 run(s), slowest 2m00s  (+20% per "
                  "run vs the prior window)\n"
                  "      1m01s  test                                     2 run(s), slowest 31.0s  (-24% per "
                  "run vs the prior window)\n"
                  "       4.0s  lint                                     1 run(s), slowest 4.0s  (-20% per "
                  "run vs the prior window)\n"
                  "       1.2s  d\xC3\xB3"
                  "cs                                     1 run(s), slowest 1.2s\n"
                  "       1.2s  fmt                                      1 run(s), slowest 1.2s\n"
                  "\n"
                  "REPEATED WORK (same step, same input key " EM
                  " candidate waste)\n"
                  "      31.0s  test                                     1 repeat(s)\n"
                  "  A repeat is not automatically waste " EM
                  " a rerun after a fix is legitimate.\n"
                  "  It is a candidate: the two-runs-per-sha class was found exactly here.\n");
}

TEST(BenchReport, GoldenWithoutWindow) {
    TempDir t;
    write_small_ledger(t);
    std::string dir = t / "ledger";
    // With no window all 10 rows count: build totals 220'000 (3m40s), test 101'000 (1m41s) and
    // lint 9'000. The other steps' keys differ, so test k2 stays the only repeat.
    std::string want = "ledger: " + dir +
                       "\n"
                       "row fields: step, key, host, duration_ms, ts_ms, ok\n"
                       "bench report " EM
                       " 10 row(s), 5 step(s), 1 failed row(s) excluded from the aggregates\n"
                       "\n"
                       "SLOWEST STEPS (by total time)\n"
                       "      3m40s  build                                    2 run(s), slowest 2m00s\n"
                       "      1m41s  test                                     3 run(s), slowest 40.0s\n"
                       "       9.0s  lint                                     2 run(s), slowest 5.0s\n"
                       "       1.2s  d\xC3\xB3"
                       "cs                                     1 run(s), slowest 1.2s\n"
                       "       1.2s  fmt                                      1 run(s), slowest 1.2s\n"
                       "\n"
                       "REPEATED WORK (same step, same input key " EM
                       " candidate waste)\n"
                       "      31.0s  test                                     1 repeat(s)\n"
                       "  A repeat is not automatically waste " EM
                       " a rerun after a fix is legitimate.\n"
                       "  It is a candidate: the two-runs-per-sha class was found exactly here.\n";
    EXPECT_EQ(run_report({"--ledger", dir}), want);
    // Values that are not unsigned numbers count as absent: the defaults, 15 and no window.
    EXPECT_EQ(run_report({"--top", "-1", "--window-hours", "1.5", "--ledger", dir}), want);
    // The option order does not matter: --ledger may come first or last.
    EXPECT_EQ(run_report({"--ledger", dir, "--window-hours", "2h", "--top", ""}), want);
}

TEST(BenchReport, EmptyOrMissingLedger) {
    TempDir t;
    std::string tail =
        "row fields: step, key, host, duration_ms, ts_ms, ok\n"
        "bench ledger is empty " EM " nothing has been wrapped yet.\n";
    EXPECT_EQ(run_report({"--ledger", t / "missing"}), "ledger: " + (t / "missing") + "\n" + tail);
    t.write("ledger/h.jsonl", "junk\n");
    // A folder whose only line is not a row reads as empty too, and a window does not change that.
    EXPECT_EQ(run_report({"--ledger", t / "ledger", "--window-hours", "1"}),
              "ledger: " + (t / "ledger") + "\n" + tail);
    // Without --ledger the folder is under the work-tree root.
    EXPECT_EQ(run_report({}),
              std::string("ledger: ") +
                  (kWindows ? "/nonexistent-root\\.bench-ledger" : "/nonexistent-root/.bench-ledger") + "\n" +
                  tail);
}

// Top 0 keeps the SLOWEST STEPS heading with no rows, but does not cut the repeated-work list. A
// 45-byte step name, wider than the column, is printed whole with one space after it. Repeats are
// ordered by time: the long step's later k run (3'000) comes before old's (1'500). With window 0
// the header counts the 3 current rows, and old's 1'500 against the prior 1'000 gives +50%.
TEST(RenderReport, TopZeroWindowZeroAndLongSteps) {
    std::string long_step(45, 'x');
    std::vector<BenchRow> rows = {
        {"old", "k", "h", 1'000, 100, true},
        {long_step, "k", "h", 2'000, 200, true},
        {long_step, "k", "h", 3'000, 200, true},
        {"old", "k", "h", 1'500, 200, true},
    };
    EXPECT_EQ(render_report(rows, 0, std::nullopt),
              "bench report " EM
              " 4 row(s), 2 step(s)\n"
              "\n"
              "SLOWEST STEPS (by total time)\n"
              "\n"
              "REPEATED WORK (same step, same input key " EM
              " candidate waste)\n"
              "       3.0s  " +
                  long_step +
                  " 1 repeat(s)\n"
                  "       1.5s  old                                      1 repeat(s)\n"
                  "  A repeat is not automatically waste " EM
                  " a rerun after a fix is legitimate.\n"
                  "  It is a candidate: the two-runs-per-sha class was found exactly here.\n");
    // Window 0: only the rows at the newest ts_ms are current; the older "old" row is prior.
    EXPECT_EQ(render_report(rows, 15, 0),
              "bench report " EM
              " 3 row(s), 2 step(s)\n"
              "\n"
              "SLOWEST STEPS (by total time)\n"
              "       5.0s  " +
                  long_step +
                  " 2 run(s), slowest 3.0s\n"
                  "       1.5s  old                                      1 run(s), slowest 1.5s  (+50% per "
                  "run vs the prior window)\n"
                  "\n"
                  "REPEATED WORK (same step, same input key " EM
                  " candidate waste)\n"
                  "       3.0s  " +
                  long_step +
                  " 1 repeat(s)\n"
                  "  A repeat is not automatically waste " EM
                  " a rerun after a fix is legitimate.\n"
                  "  It is a candidate: the two-runs-per-sha class was found exactly here.\n");
    // An empty row list prints only the empty-ledger line, with no header.
    EXPECT_EQ(render_report({}, 15, 0), "bench ledger is empty " EM " nothing has been wrapped yet.\n");
}

TEST(RenderReport, TrendSignsAndNoRepeats) {
    // A fall under half a percent prints "-0"; no change prints "+0"; a prior average of 0 prints nothing;
    // a window larger than the newest ts_ms keeps every row current.
    std::vector<BenchRow> rows = {
        {"down", "a", "h", 1'000, 1, true},     {"same", "a", "h", 700, 1, true},
        {"zero", "a", "h", 0, 1, true},         {"down", "b", "h", 997, 10, true},
        {"same", "b", "h", 700, 10, true},      {"zero", "b", "h", 5, 10, true},
        {"all-failed", "a", "h", 9, 10, false},
    };
    // Window 5 from the newest ts_ms 10 leaves the ts 1 rows as prior: down is 997 against 1'000,
    // -0.3%, printed -0, and zero's prior average of 0 gives no trend. Within the window each step
    // has only key b, hence no repeats. The all-failed step counts among the 4 rows but not among
    // the 3 steps.
    EXPECT_EQ(render_report(rows, 15, 5),
              "bench report " EM
              " 4 row(s), 3 step(s), 1 failed row(s) excluded from the aggregates\n"
              "\n"
              "SLOWEST STEPS (by total time)\n"
              "       1.0s  down                                     1 run(s), slowest 1.0s  (-0% per run vs "
              "the prior window)\n"
              "       0.7s  same                                     1 run(s), slowest 0.7s  (+0% per run vs "
              "the prior window)\n"
              "       0.0s  zero                                     1 run(s), slowest 0.0s\n"
              "\n"
              "REPEATED WORK (same step, same input key " EM
              " candidate waste)\n"
              "  none " EM " every step ran once per input key.\n");
    // 7 counts every row, the failed one included.
    EXPECT_TRUE(
        render_report(rows, 15, UINT64_MAX).starts_with("bench report " EM " 7 row(s), 3 step(s), 1 failed"));
}

}  // namespace
}  // namespace quarn

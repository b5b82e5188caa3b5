// bench-wrap and bench-report through the real binaries: exit codes, ledger rows, concurrent
// appends, and the product binary's start-up dependencies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>

#include <algorithm>
#include <thread>

#include "base/io.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::GitRepo;
using testing::run_program;
using testing::RunResult;
using testing::TempDir;

// The dash bench-report prints in its messages, for use inside string literals.
#define EM "\xE2\x80\x94"

class BenchE2e : public ::testing::TestWithParam<const char*> {
  protected:
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());

    // With no cwd the binary runs in the fixture's temporary folder, under the fixture's
    // environment.
    RunResult quarn(std::vector<std::string> args, const std::string& cwd = {}) const {
        return quarn_in(env, std::move(args), cwd);
    }
    RunResult quarn_in(const Env& e, std::vector<std::string> args, const std::string& cwd = {}) const {
        return run_program(GetParam(), args, cwd.empty() ? t.path() : cwd, e);
    }
};

// The machine's host name as the system gives it: the ledger's host when no variable names one.
std::string system_host() {
    // The buffer is zeroed and one byte short is passed, so the name stays terminated even if
    // gethostname truncates it.
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

// "/<sanitised system host>.jsonl" (the oracle is kept apart from the code under test).
std::string host_file() {
    std::string name;
    for (char c : system_host()) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return "/" + name + ".jsonl";
}

// Milliseconds since the epoch, taken around a run to bracket the row's ts_ms.
uint64_t wall_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

// Splits `line` as `<prefix><digits><middle><digits><suffix>`; the two numbers, or none.
std::optional<std::pair<uint64_t, uint64_t>> two_numbers(std::string_view line, std::string_view prefix,
                                                         std::string_view middle, std::string_view suffix) {
    // Example: prefix `{"d":`, middle `,"t":`, suffix `}` on `{"d":12,"t":7}` gives (12, 7).
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) return std::nullopt;
    line = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    size_t mid = line.find(middle);
    if (mid == std::string_view::npos) return std::nullopt;
    auto a = parse_u64(line.substr(0, mid));
    auto b = parse_u64(line.substr(mid + middle.size()));
    // A leading "+" on either number is refused here, whatever parse_u64 makes of it.
    if (!a || !b || line[0] == '+' || line[mid + middle.size()] == '+') return std::nullopt;
    return std::pair{*a, *b};
}

TEST_P(BenchE2e, ExitCodesAndRows) {
    // An executable with no interpreter line makes exec fail with "Exec format error" rather than
    // being run by a shell.
    std::string script = t.write("bin/no-shebang", "true\n");
    ::chmod(script.c_str(), 0755);
    struct Case {
        const char* step;
        std::vector<std::string> cmd;
        int code;
        bool ok;
        std::string err;
        uint64_t min_ms = 0;
    } cases[] = {
        {"success", {"true"}, 0, true, ""},
        {"failure", {"sh", "-c", "exit 3"}, 3, false, ""},
        {"all eight bits", {"sh", "-c", "exit 255"}, 255, false, ""},
        {"signal death", {"sh", "-c", "kill -9 $$"}, 1, false, ""},
        {"cannot start",
         {"no-such-program-for-bench"},
         127,
         false,
         "bench-wrap: could not run no-such-program-for-bench: No such file or directory (os error 2)\n"},
        {"no interpreter line",
         {script},
         127,
         false,
         "bench-wrap: could not run " + script + ": Exec format error (os error 8)\n"},
        {"timed", {"sleep", "0.3"}, 0, true, "", 300},
    };
    // The exit code is passed through, all eight bits of it; death by signal gives 1, and a
    // command that cannot start gives 127 with the OS error on stderr.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Each case has its own ledger folder, so its file holds that case's row and nothing else.
        std::string ledger = t / (std::string("ledger-") + c.step);
        std::vector<std::string> args = {"bench-wrap", "--step",   c.step, "--key",
                                         "k1",         "--ledger", ledger, "--"};
        args.insert(args.end(), c.cmd.begin(), c.cmd.end());
        uint64_t before = wall_ms();
        auto r = quarn(args);
        uint64_t after = wall_ms();
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        std::string text = testing::read_file(ledger + host_file());
        // The prefix and suffix cover the whole file, so the ledger must be exactly one line with
        // the fields in this order and the ok flag matching the exit.
        auto nums = two_numbers(text,
                                std::string(R"({"step":")") + c.step + R"(","key":"k1","host":")" +
                                    system_host() + R"(","duration_ms":)",
                                R"(,"ts_ms":)", c.ok ? ",\"ok\":true}\n" : ",\"ok\":false}\n");
        ASSERT_TRUE(nums) << text;
        EXPECT_GE(nums->first, c.min_ms);
        // The measured duration can exceed neither the wall time around the run nor fall below
        // min_ms (300 for the 0.3-second sleep).
        EXPECT_LE(nums->first, after - before);
        EXPECT_GE(nums->second, before);
        EXPECT_LE(nums->second, after);
    }
}

// Every usage error exits 2 with nothing on stdout, creates no ledger folder and never runs the
// command, so the marker file must stay absent.
TEST_P(BenchE2e, UsageErrorsStartNothingAndCreateNoLedger) {
    std::string ledger = t / "ledger";
    std::string marker = t / "started";
    const std::string usage =
        "usage: quarn bench-wrap --step <name> [--key <k>] [--ledger <dir>] -- <cmd\xE2\x80\xA6>\n";
    const std::string no_cmd = "bench-wrap needs a command after `--`\n";
    const std::string no_step = "bench-wrap needs a --step name: it is what the report groups by\n";
    struct Case {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"--step", "s", "--ledger", ledger, "touch", marker}, usage},
        {{}, usage},
        {{"--step", "s", "--ledger", ledger, "--"}, no_cmd},
        {{"--ledger", ledger, "--"}, no_cmd},
        {{"--ledger", ledger, "--", "touch", marker}, no_step},
        {{"--ledger", ledger, "--step", "--", "touch", marker}, no_step},
        {{"--ledger", ledger, "--", "touch", marker, "--step", "s"}, no_step},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::vector<std::string> args = {"bench-wrap"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        auto r = quarn(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists(ledger));
        EXPECT_FALSE(exists(marker));
    }
}

TEST_P(BenchE2e, OptionsEndAtTheDoubleDashAndTheChildOwnsStdout) {
    std::string ledger = t / "ledger";
    // Options end at the first "--". Of the two --step values the first is kept (the row says
    // "first"). Everything after "--" reaches the child unchanged, "--" and option-like words
    // included. The extra "sh" becomes the child's $0.
    auto r =
        quarn({"bench-wrap", "--step", "first", "--step", "second", "--key", "k", "--ledger", ledger, "--",
               "sh", "-c", "printf '%s|' \"$@\"; echo err >&2", "sh", "--step", "cmd-step", "--", "--key"});
    EXPECT_EQ(r.code, 0);
    // The child's stdout and stderr are its own: bench-wrap adds nothing to either.
    EXPECT_EQ(r.out, "--step|cmd-step|--|--key|");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_TRUE(testing::read_file(ledger + host_file()).starts_with(R"({"step":"first","key":"k",)"));
}

TEST_P(BenchE2e, HostNamesAndLedgerPlaces) {
    Env named = env;
    // COMPUTERNAME wins over HOSTNAME; the row keeps the raw name while the file name is
    // sanitised.
    named.set("COMPUTERNAME", "ci_box.1");
    named.set("HOSTNAME", "ignored");
    EXPECT_EQ(
        quarn_in(named, {"bench-wrap", "--step", "s", "--key", "k", "--ledger", t / "a", "--", "true"}).code,
        0);
    EXPECT_TRUE(testing::read_file(t / "a/ci-box-1.jsonl")
                    .starts_with(R"({"step":"s","key":"k","host":"ci_box.1",)"));

    // An empty host name writes ".jsonl", which bench-report still reads.
    Env empty = env;
    empty.set("COMPUTERNAME", "");
    EXPECT_EQ(
        quarn_in(empty, {"bench-wrap", "--step", "s", "--key", "k", "--ledger", t / "b", "--", "true"}).code,
        0);
    EXPECT_TRUE(exists(t / "b/.jsonl"));
    auto report = quarn({"bench-report", "--ledger", t / "b"});
    EXPECT_NE(report.out.find("bench report " EM " 1 row(s), 1 step(s)\n"), std::string::npos) << report.out;

    // An empty or relative ledger folder is taken from the current folder.
    std::string cwd = t / "cwd";
    ASSERT_TRUE(create_dir_all(cwd));
    // An empty ledger folder means the current folder, and a relative one is resolved from it.
    EXPECT_EQ(quarn({"bench-wrap", "--step", "s", "--key", "k", "--ledger", "", "--", "true"}, cwd).code, 0);
    EXPECT_EQ(quarn({"bench-wrap", "--step", "s", "--key", "k", "--ledger", "rel/l", "--", "true"}, cwd).code,
              0);
    EXPECT_TRUE(is_file(cwd + host_file()));
    EXPECT_TRUE(is_file(cwd + "/rel/l" + host_file()));

    // A ledger that cannot be written changes nothing about the step's outcome.
    std::string blocker = t.write("blocker", "keep\n");
    // The ledger path is a regular file, or a path below one; neither write can succeed, yet the
    // exit code stays 5 and stderr stays empty.
    for (const std::string& ledger : {blocker, blocker + "/sub"}) {
        auto r = quarn(
            {"bench-wrap", "--step", "s", "--key", "k", "--ledger", ledger, "--", "sh", "-c", "exit 5"});
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(testing::read_file(blocker), "keep\n");
}

// A FIFO where the ledger file would be must not hold the step or the report.
TEST_P(BenchE2e, FifoInTheLedgerNeverBlocks) {
    std::string ledger = t / "ledger";
    ASSERT_TRUE(create_dir_all(ledger));
    ASSERT_EQ(::mkfifo((ledger + host_file()).c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((ledger + "/other.jsonl").c_str(), 0644), 0);
    // timeout ends a run that hangs after 10 seconds, so a blocked open shows as a wrong exit code
    // instead of stalling the suite.
    auto wrap = run_program("timeout",
                            {"10", GetParam(), "bench-wrap", "--step", "s", "--key", "k", "--ledger", ledger,
                             "--", "sh", "-c", "exit 4"},
                            t.path(), env);
    EXPECT_EQ(wrap.code, 4);
    auto report =
        run_program("timeout", {"10", GetParam(), "bench-report", "--ledger", ledger}, t.path(), env);
    // Both FIFOs are skipped as ledger files, so the report sees an empty ledger.
    EXPECT_EQ(report.code, 0);
    EXPECT_TRUE(report.out.ends_with("bench ledger is empty " EM " nothing has been wrapped yet.\n"))
        << report.out;
}

// A file-size limit stands in for a full disk: the row that does not fit is torn, and the next
// run's row must still start a line of its own and be read back.
TEST_P(BenchE2e, ARowTornByAFullDiskStaysOnItsOwnLine) {
    std::string ledger = t / "ledger";
    std::string file = ledger + host_file();
    std::string first = R"({"step":"first","key":"k","host":"h","duration_ms":1,"ts_ms":1,"ok":true})";
    // Spaces go before the closing brace until the row is 479 bytes; with its line feed it is 480
    // of the 512 bytes the limit allows.
    first.insert(first.size() - 1, std::string(479 - first.size(), ' '));  // 480 bytes with its line feed
    t.write("ledger" + host_file(), first + "\n");
    // dash counts the limit in blocks of 512 bytes; an ignored SIGXFSZ turns the overrun into a short
    // write, as a full disk gives one.
    auto torn = run_program("/bin/sh",
                            {"-c", "ulimit -f 1 && trap '' XFSZ && exec \"$0\" \"$@\"", GetParam(),
                             "bench-wrap", "--step", "torn", "--key", "k", "--ledger", ledger, "--", "true"},
                            t.path(), env);
    // The short write does not change bench-wrap's exit.
    EXPECT_EQ(torn.code, 0) << torn.err;
    // 480 existing bytes plus 32 of the torn row fill the one-block limit exactly.
    ASSERT_EQ(testing::read_file(file).size(), size_t{512}) << "no torn row to start from";

    for (const char* step : {"after", "again"})
        EXPECT_EQ(quarn({"bench-wrap", "--step", step, "--key", "k", "--ledger", ledger, "--", "true"}).code,
                  0);
    std::string text = testing::read_file(file);
    Lines ls = lines(text);
    std::vector<std::string_view> all(ls.begin(), ls.end());
    // Four lines means each later row began on a fresh line even though the file ended mid-row.
    ASSERT_EQ(all.size(), size_t{4}) << text;
    EXPECT_EQ(all[0], first);
    // The torn row: the 32 bytes that fitted, no row of its own.
    EXPECT_EQ(all[1].size(), size_t{32});
    EXPECT_TRUE(all[1].starts_with(R"({"step":"torn","key":"k",)")) << all[1];
    EXPECT_TRUE(all[2].starts_with(R"({"step":"after","key":"k",)")) << all[2];
    EXPECT_TRUE(all[3].starts_with(R"({"step":"again","key":"k",)")) << all[3];
    auto report = quarn({"bench-report", "--ledger", ledger});
    // The torn fragment is not counted: 3 rows are first, after and again.
    EXPECT_NE(report.out.find("bench report " EM " 3 row(s), 3 step(s)\n"), std::string::npos) << report.out;
}

// The ledger file is the ledger's own: a link at its name is neither followed nor replaced, and
// nothing that is not a regular file takes a row.
TEST_P(BenchE2e, ALinkAtTheLedgerFileGetsNoRow) {
    std::string outside = t.write("outside.txt", "keep\n");
    struct Case {
        const char* name;
        std::string target;  // of the link; empty: a folder at the name
    } cases[] = {
        {"link to a file", outside},
        {"dangling link", t / "made-through-the-link"},
        {"folder", ""},
    };
    // In every case the step's exit code 3 is passed through and stderr stays empty. The linked
    // file keeps its content, and the dangling link's target is never created.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ledger = t / (std::string("ledger-") + c.name);
        ASSERT_TRUE(create_dir_all(ledger));
        std::string file = ledger + host_file();
        if (c.target.empty())
            ASSERT_TRUE(create_dir_all(file));
        else
            ASSERT_EQ(::symlink(c.target.c_str(), file.c_str()), 0);
        auto r = quarn(
            {"bench-wrap", "--step", "s", "--key", "k", "--ledger", ledger, "--", "sh", "-c", "exit 3"});
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(testing::read_file(outside), "keep\n");
        EXPECT_FALSE(entry_exists(t / "made-through-the-link"));
    }
}

// bench-report holds a ledger's longest line a few times at most (the line as it is read, the step
// it names, the report line that shows it): a 32 MiB step still reports under a limit of about six
// times that much address space.
TEST_P(BenchE2e, ALongLineIsHeldAFewTimesAtMost) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit";
#endif
    // The step name is 32 MiB, so one copy of its line is 32 MiB plus the row's fields.
    std::string step(size_t{32} << 20, 'x');
    t.write("ledger/h.jsonl", R"({"step":"s","key":"k","host":"h","duration_ms":1,"ts_ms":1,"ok":true})"
                              "\n"
                              R"({"step":")" +
                                  step +
                                  R"(","key":"k","host":"h","duration_ms":2,"ts_ms":2,"ok":true})"
                                  "\n");
    // ulimit -v counts KiB: 204800 is 200 MiB, about six times the 32 MiB line.
    auto r = run_program("/bin/sh",
                         {"-c", "ulimit -v 204800 && exec \"$0\" \"$@\"", GetParam(), "bench-report",
                          "--ledger", t / "ledger"},
                         t.path(), env);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("bench report " EM " 2 row(s), 2 step(s)\n"), std::string::npos);
    // The whole step name must appear in the report; its 2 ms run shows as 0.0s.
    EXPECT_NE(r.out.find("  " + step + " 1 run(s), slowest 0.0s\n"), std::string::npos);
}

TEST_P(BenchE2e, DefaultKeyIsTheShortHead) {
    GitRepo repo(t / "repo");
    repo.commit_file("a.txt", "a\n", "first");
    GitRepo empty(t / "empty");
    std::string plain = t / "plain";
    ASSERT_TRUE(create_dir_all(plain));
    Env e = repo.env();
    e.set("TMPDIR", t.path());
    std::string short_head(trim(repo.git({"rev-parse", "--short", "HEAD"})));
    ASSERT_FALSE(short_head.empty());
    struct Case {
        std::string cwd;
        std::string key;
    } cases[] = {{repo.dir(), short_head}, {empty.dir(), "no-key"}, {plain, "no-key"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd);
        std::string ledger = c.cwd + "-ledger";
        auto r = quarn_in(e, {"bench-wrap", "--step", "s", "--ledger", ledger, "--", "true"}, c.cwd);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(
            testing::read_file(ledger + host_file()).starts_with(R"({"step":"s","key":")" + c.key + "\","));
    }
}

// Eight writers at once, 50 runs each, with lines far longer than any stream buffer or PIPE_BUF:
// every line must arrive whole and alone.
TEST_P(BenchE2e, ConcurrentWritersNeverTearLines) {
    // 8 writers times 50 runs gives the 400 rows and 8 steps the report must show.
    constexpr int kWriters = 8, kRuns = 50;
    std::string ledger = t / "ledger";
    std::vector<std::string> steps, escaped;
    for (int w = 0; w < kWriters; ++w) {
        // Quotes and backslashes (escaped on the way in and out) and a two-byte character, 16 KiB.
        std::string step = "writer-" + std::to_string(w) + " ";
        // Each pass adds five bytes (a letter, a quote, a backslash and a two-byte sequence) while
        // they fit. resize then pads with "z" to exactly 16384 bytes.
        while (step.size() + 5 <= 16 * 1024)
            step += std::string(1, static_cast<char>('a' + w)) + "\"\\\xC3\xA9";
        step.resize(16 * 1024, 'z');
        // The step as it appears in the ledger, with every quote and backslash preceded by a
        // backslash.
        std::string esc;
        for (char c : step) {
            if (c == '"' || c == '\\') esc += '\\';
            esc += c;
        }
        steps.push_back(step);
        escaped.push_back(esc);
    }
    // In the loop $0 is the binary, $1 the step and $2 the ledger. Keys run k0 to k49, and the
    // first failing run ends the loop with 1.
    const std::string loop = "i=0; while [ $i -lt " + std::to_string(kRuns) +
                             " ]; do \"$0\" bench-wrap --step \"$1\" --key \"k$i\" --ledger \"$2\" -- true "
                             "|| exit 1; i=$((i+1)); done";
    std::vector<int> codes(kWriters, -1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            // Each thread writes only its own slot of codes, so the threads share no written
            // state.
            codes[w] = run_program("/bin/sh", {"-c", loop, GetParam(), steps[w], ledger}, t.path(), env).code;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(codes, std::vector<int>(kWriters, 0));

    std::string text = testing::read_file(ledger + host_file());
    ASSERT_TRUE(text.ends_with("\n"));
    Lines ls = lines(text);
    std::vector<std::string_view> all(ls.begin(), ls.end());
    ASSERT_EQ(all.size(), size_t{kWriters * kRuns});
    std::vector<std::vector<bool>> seen(kWriters, std::vector<bool>(kRuns, false));
    for (std::string_view l : all) {
        int w = 0;
        std::string prefix;
        while (w < kWriters && !l.starts_with(prefix = "{\"step\":\"" + escaped[w] + "\",\"key\":\"k")) ++w;
        ASSERT_LT(w, kWriters) << "a torn or foreign line of " << l.size() << " bytes";
        std::string_view rest = l.substr(prefix.size());
        size_t quote = rest.find('"');
        ASSERT_NE(quote, std::string_view::npos);
        // The run number is the key's digits up to the closing quote; with 400 lines and no
        // duplicate, every writer and run pair appears exactly once.
        auto run = parse_u64(rest.substr(0, quote));
        ASSERT_TRUE(run && *run < kRuns);
        EXPECT_FALSE(seen[w][*run]) << "duplicate line";
        seen[w][*run] = true;
        EXPECT_TRUE(two_numbers(rest.substr(quote), "\",\"host\":\"" + system_host() + "\",\"duration_ms\":",
                                R"(,"ts_ms":)", R"(,"ok":true})"));
    }
    // bench-report's own reader takes every line back.
    auto report = quarn({"bench-report", "--ledger", ledger});
    EXPECT_EQ(report.code, 0);
    EXPECT_NE(report.out.find("bench report " EM " 400 row(s), 8 step(s)\n"), std::string::npos);
    // One " 50 run(s), slowest " per step, so eight in all.
    size_t fifty = 0;
    for (size_t at = 0; (at = report.out.find(" 50 run(s), slowest ", at)) != std::string::npos; ++at)
        ++fifty;
    EXPECT_EQ(fifty, size_t{kWriters});
    EXPECT_NE(report.out.find("  none " EM " every step ran once per input key.\n"), std::string::npos);
}

TEST_P(BenchE2e, ReportOfAMissingLedger) {
    // Even a negative --top and a fractional --window-hours give exit 0 and exactly the three
    // lines of an empty report.
    auto r = quarn({"bench-report", "--ledger", t / "missing", "--top", "-1", "--window-hours", "1.5"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ledger: " + (t / "missing") +
                         "\nrow fields: step, key, host, duration_ms, ts_ms, ok\n"
                         "bench ledger is empty " EM " nothing has been wrapped yet.\n");
}

// Names the two instances "quarn" and "quarn_e2e".
INSTANTIATE_TEST_SUITE_P(ProductAndTestBuild, BenchE2e, ::testing::Values(QUARN_BIN, QUARN_E2E_BIN),
                         [](const auto& p) { return p.index == 0 ? "quarn" : "quarn_e2e"; });

// bench-wrap's cost is mostly the dynamic loader's: the binaries must load nothing beyond the C
// library (libcrypto linked in from its archive, libstdc++ and libgcc too).
TEST(StartUp, BinariesNeedOnlyTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds link their runtimes dynamically";
#endif
    for (const char* bin : {QUARN_BIN, QUARN_E2E_BIN}) {
        SCOPED_TRACE(bin);
        // LC_ALL=C keeps readelf's "Shared library: [" label in the form parsed below.
        Outcome o =
            output(Command("readelf", {"-d", bin}), Env::from({{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}}));
        // With readelf absent the check is skipped, not failed.
        if (!o.started()) GTEST_SKIP() << "readelf is not installed";
        ASSERT_TRUE(o.success()) << o.err;
        std::vector<std::string> needed;
        for (std::string_view l : lines(o.out)) {
            size_t open = l.find("Shared library: [");
            if (open != std::string_view::npos)
                needed.emplace_back(l.substr(open + 17, l.find(']', open) - open - 17));
        }
        std::sort(needed.begin(), needed.end());
        for (const auto& lib : needed)
            EXPECT_TRUE(lib == "libc.so.6" || lib == "libm.so.6" || lib == "ld-linux-x86-64.so.2") << lib;
    }
}

}  // namespace
}  // namespace quarn

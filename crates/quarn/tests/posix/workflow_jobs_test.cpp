// The line-based workflow reader: small shapes, its two refusals, the script comment stripper, and
// the reader against PyYAML's reading of ten real workflow files (the published oracle).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/io.hpp"
#include "base/text.hpp"
#include "json/src/json.hpp"
#include "quarn/src/workflow_jobs.hpp"

namespace quarn {
namespace {

// Pasted into refused() by string-literal concatenation.
#define EM "\xE2\x80\x94"

using Jobs = std::vector<WorkflowJob>;

// Builds the exact refusal workflow_jobs gives when it counts more run lines than it parsed into
// steps; refused(1, 2) starts "parsed 1 of 2 `run:` steps".
std::string refused(size_t parsed, size_t lines) {
    return "parsed " + std::to_string(parsed) + " of " + std::to_string(lines) +
           " `run:` steps " EM
           " the rest would be silently dropped, and every job they touch would read guaranteed";
}

// Each case expects either the jobs, each with its run scripts in order, or the exact refusal.
// Block scalars keep one line per source line with leading blanks dropped, and they end in LF
// whatever the chomping indicator. A block runs until a key at the run key's own depth. A run
// before any job is refused. A job key must sit two columns deep with nothing but colons after its
// name.
TEST(WorkflowJobs, Shapes) {
    struct Case {
        const char* name;
        std::string text;
        Jobs jobs;
        std::string error = {};  // when refused
    } cases[] = {
        {"one inline list-item step per job",
         "on: push\njobs:\n  a:\n    steps:\n      - run: cargo build -p x --bin y\n  b:\n    steps:\n"
         "      - run: cargo test\n",
         {{"a", {"cargo build -p x --bin y"}}, {"b", {"cargo test"}}}},
        {"a block with a blank line among three deeper lines, ended by a key of its own depth",
         "jobs:\n  a:\n    steps:\n      - name: t\n        run: |\n          one\n\n            two\n"
         "          three\n        shell: bash\n      - run: four\n",
         {{"a", {"one\n\ntwo\nthree\n", "four"}}}},
        {"a sibling key after a block that began the list item is taken into the block",
         "jobs:\n  a:\n    steps:\n      - run: |\n          x\n        shell: bash\n",
         {{"a", {"x\nshell: bash\n\n"}}}},
        {"a block at the end of a file ending in LF takes the empty last line",
         "jobs:\n  a:\n    steps:\n      - run: |-\n          x\n          y\n",
         {{"a", {"x\ny\n\n"}}}},
        {"folded blocks keep one line per source line",
         "jobs:\n  a:\n    steps:\n      - run: >-\n          x\n          y",
         {{"a", {"x\ny\n"}}}},
        {"a key four columns deeper is no job, nor is a list item; quotes stay on a job key",
         "jobs:\n  \"build\":\n      deep:\n  - listed:\n    steps:\n      - run: x\n",
         {{"\"build\"", {"x"}}}},
        {"trailing colons go", "jobs:\n  a:::\n    steps:\n      - run: x\n", {{"a", {"x"}}}},
        {"a top-level key ends the section, a later jobs: re-enters it, a column-0 comment does not end it",
         "jobs:\n  a:\n# note\n    steps:\n      - run: one\nenv:\n  b:\njobs:\n  c:\n    steps:\n      - "
         "run: two\n",
         {{"a", {"one"}}, {"c", {"two"}}}},
        {"no jobs: but one run line", "steps:\n  - run: x\n", {}, refused(0, 1)},
        {"no run line at all", "name: x\non: push\n", {}},
        {"a run at job-key depth before any job",
         "jobs:\n  run: x\n  a:\n",
         {},
         "a `run:` at line 2 precedes any job"},
        {"an empty run: and a commented run are not run lines",
         "defaults:\n  run:\n    shell: bash\njobs:\n  a:\n    steps:\n#     - run: x\n      - run: y\n",
         {{"a", {"y"}}}},
        {"a run line inside another step's block is counted but not parsed",
         "jobs:\n  a:\n    steps:\n      - run: |\n          echo\n          run: inner\n",
         {},
         refused(1, 2)},
        {"an action input named run under with: is a step of the job",
         "jobs:\n  a:\n    steps:\n      - uses: vm@v1\n        with:\n          run: |\n            cargo "
         "test\n"
         "      - run: y\n",
         {{"a", {"cargo test\n", "y"}}}},
        {"CR LF input",
         "jobs:\r\n  a:\r\n    steps:\r\n      - run: |\r\n          x\r\n      - run: y\r\n",
         {{"a", {"x\n", "y"}}}},
        {"a tab counts one column: \\t + one blank is job depth",
         "jobs:\n\t a:\n    steps:\n      - run: x\n",
         {{"a", {"x"}}}},
        {"U+00A0 counts two bytes of indentation",
         "jobs:\n\xC2\xA0"
         "a:\n    steps:\n      - run: x\n",
         {{"a", {"x"}}}},
        {"run:x without a blank counts; -  - run: does not",
         "jobs:\n  a:\n    - run:x\n    -  - run: y\n",
         {{"a", {"x"}}}},
        {"a later job key with a trailing comment is not a job key",
         "jobs:\n  a:\n    steps:\n      - run: x\n  b: # note\n    steps:\n      - run: y\n",
         {{"a", {"x", "y"}}}},
        {"the first job key with a trailing comment makes the reader refuse",
         "jobs:\n  a: # note\n    steps:\n      - run: x\n",
         {},
         "a `run:` at line 4 precedes any job"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = workflow_jobs(c.text);
        // A non-empty error selects the refusal branch. An ASSERT failure returns from the whole
        // test, so the later cases do not run.
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, c.jobs);
        }
    }
}

// A run line is run: with a non-blank value after the indentation and any "- " markers; a double
// blank after a dash breaks the match, and no blank is needed after the colon. indent_width counts
// bytes of leading white space: a tab is 1, and multi-byte white space counts its byte length.
TEST(WorkflowJobs, RunLinesAndIndentation) {
    struct Case {
        const char* line;
        bool run;
        size_t indent;
    } cases[] = {
        {"  - run: x", true, 2},
        {"run:x", true, 0},
        {"run:", false, 0},
        {"  run:   ", false, 2},
        {"runs-on: x", false, 0},
        {"# run: x", false, 0},
        {"-  - run: x", false, 0},
        {"- - run: x", true, 0},
        {"\t- run: |", true, 1},
        {"\xC2\xA0run: x", true, 2},
        {"\xE3\x80\x80run: x", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_run_line(c.line), c.run);
        EXPECT_EQ(indent_width(c.line), c.indent);
    }
}

// strip_script_comments blanks every whole-line # comment, the interpreter line included, and
// every <# ... #> block, keeping the line count. Only text after #> survives, a trailing # comment
// stays, <#> opens nothing, and each output line ends in LF.
TEST(StripScriptComments, Lines) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"a one-line block comment", "<# one-liner #>\ncargo test", "\ncargo test\n"},
        {"a block over three lines keeps only the text after #>", "<# a\nb\nc #> cargo test -p x\ny",
         "\n\n cargo test -p x\ny\n"},
        {"indented # line and an interpreter line", "#!/bin/sh\n   # cargo test -p a\nok", "\n\nok\n"},
        {"a trailing comment stays", "cargo test # note", "cargo test # note\n"},
        {"<#> opens no block", "<#>\ncargo test", "\ncargo test\n"},
        {"CR LF, and a final LF gives one more line", "a\r\n# b\r\n", "a\n\n\n"},
        {"empty text is one empty line", "", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = strip_script_comments(c.in);
        EXPECT_EQ(got, c.out);
        // Because every output line ends in LF, splitting keeps one extra empty last piece: empty
        // input gives one piece, and its output "\n" gives two.
        EXPECT_EQ(split_lines_keep_last(got).size(), split_lines_keep_last(c.in).size() + 1);
    }
}

// ---- The reader against PyYAML on real workflows ---------------------------------------------------

// "The non-blank lines, each trimmed", joined by LF.
std::string normalised(std::string_view run) {
    std::string out;
    for (std::string_view line : split_lines_keep_last(run)) {
        line = trim(line);
        // Blank lines are dropped and each line is trimmed, so the reader's final LF and YAML's
        // indentation or chomping do not count: "x\n\n  y\n" and "x\ny" both give "x\ny".
        if (line.empty()) continue;
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// One job as the oracle JSON records YAML's reading: its name and its run scripts.
struct OracleJob {
    std::string name;
    std::vector<std::string> runs;
};

// Missing or wrong-typed parts are passed over instead of failing. No jobs array gives no jobs, a
// job without a string name gets an empty one, and non-string runs are skipped.
std::vector<OracleJob> oracle_jobs(const json::Value& file) {
    std::vector<OracleJob> jobs;
    const json::Value* list = file.find("jobs");
    if (!list || !list->as_array()) return jobs;
    for (const json::Value& j : *list->as_array()) {
        OracleJob job;
        if (const json::Value* name = j.find("job"); name && name->as_string())
            job.name = std::string(*name->as_string());
        if (const json::Value* runs = j.find("runs"); runs && runs->as_array())
            for (const json::Value& r : *runs->as_array())
                if (r.as_string()) job.runs.emplace_back(*r.as_string());
        jobs.push_back(std::move(job));
    }
    return jobs;
}

TEST(WorkflowJobs, AgreesWithYamlOnRealWorkflows) {
    const std::string dir = std::string(QUARN_VECTORS_DIR) + "/workflows";
    auto oracle_text = read_bytes(dir + "/yaml_oracle.json");
    // Without the vector files the test is skipped rather than failed.
    if (!oracle_text)
        GTEST_SKIP() << "published workflow vectors not found in " << dir << ": "
                     << oracle_text.error().display();
    auto oracle = json::parse(*oracle_text);
    ASSERT_TRUE(oracle.ok()) << oracle.error().display();
    const json::Value* files = oracle->find("files");
    ASSERT_TRUE(files && files->as_object());

    // Jobs and runs as this reader sees them.
    const std::map<std::string, std::pair<size_t, size_t>> totals = {
        {"BurntSushi__ripgrep__ci.yml", {5, 19}},        {"GitoxideLabs__gitoxide__ci.yml", {17, 67}},
        {"astral-sh__uv__release.yml", {13, 11}},        {"astral-sh__uv__test-integration.yml", {25, 116}},
        {"nushell__nushell__release.yml", {2, 5}},       {"release-plz__release-plz__ci.yml", {5, 6}},
        {"rust-lang__rust-analyzer__ci.yaml", {12, 38}}, {"sharkdp__fd__CICD.yml", {6, 16}},
        {"tokio-rs__tokio__ci.yml", {45, 68}},           {"vectordotdev__vector__changes.yml", {3, 4}},
    };
    // Where the reader differs from YAML on purpose.
    const std::set<std::pair<std::string, std::string>> action_input_runs = {
        {"tokio-rs__tokio__ci.yml", "freebsd-x86_64"},
        {"tokio-rs__tokio__ci.yml", "freebsd-docs"},
        {"tokio-rs__tokio__ci.yml", "freebsd-i686"},
    };
    // Each pair here must show at least one differing run, as checked at the end, so the list
    // cannot hold more than the data shows.
    const std::set<std::pair<std::string, std::string>> texts_differ = {
        {"nushell__nushell__release.yml", "sha256sum"},           // a folded >- block
        {"rust-lang__rust-analyzer__ci.yaml", "proc-macro-srv"},  // a double-quoted inline run
    };

    // Counts the oracle's files, so that every file in totals must be present, as checked below.
    size_t files_seen = 0;
    std::set<std::pair<std::string, std::string>> differing_seen, extra_seen;
    for (const json::Member& m : *files->as_object()) {
        SCOPED_TRACE(m.key);
        ++files_seen;
        auto text = read_bytes(dir + "/" + std::string(m.key));
        ASSERT_TRUE(text.ok()) << text.error().display();
        // The bytes pass through lossy_utf8 before reading, and the reader must accept every file.
        auto jobs = workflow_jobs(lossy_utf8(*text));
        ASSERT_TRUE(jobs.ok()) << jobs.error();
        std::vector<OracleJob> want = oracle_jobs(m.value);

        std::vector<std::string> got_names, want_names;
        for (const WorkflowJob& j : *jobs) got_names.push_back(j.name);
        for (const OracleJob& j : want) want_names.push_back(j.name);
        // Job names must match in order, which lets the runs be paired by index below.
        ASSERT_EQ(got_names, want_names);

        size_t runs = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            const std::vector<std::string>& got = (*jobs)[i].runs;
            runs += got.size();
            std::pair<std::string, std::string> key{m.key, want[i].name};
            if (action_input_runs.contains(key)) {
                // One run more: the action's `run: |` input. YAML's runs are all there, in order.
                extra_seen.insert(key);
                ASSERT_EQ(got.size(), want[i].runs.size() + 1);
                // k advances only on a got run that matches the next wanted one, so all wanted
                // runs must appear in order, with the one extra anywhere: got a, X, b against a, b
                // ends with k = 2.
                size_t k = 0;
                for (const std::string& g : got)
                    if (k < want[i].runs.size() && normalised(g) == normalised(want[i].runs[k])) ++k;
                EXPECT_EQ(k, want[i].runs.size());
                continue;
            }
            // Every other job must have the same number of runs as YAML.
            ASSERT_EQ(got.size(), want[i].runs.size());
            for (size_t r = 0; r < got.size(); ++r) {
                if (normalised(got[r]) == normalised(want[i].runs[r])) continue;
                // A mismatch passes only for a listed pair; the message prints both texts,
                // separated by ---.
                EXPECT_TRUE(texts_differ.contains(key)) << "run " << r << ":\n"
                                                        << got[r] << "\n---\n"
                                                        << want[i].runs[r];
                differing_seen.insert(key);
            }
        }
        // The job count and the run count, extra runs included, are checked against this reader's
        // totals for the file.
        auto total = totals.find(std::string(m.key));
        ASSERT_NE(total, totals.end());
        EXPECT_EQ(jobs->size(), total->second.first);
        EXPECT_EQ(runs, total->second.second);
    }
    EXPECT_EQ(files_seen, totals.size());
    // The documented differences are real, so the comparison is not vacuous.
    EXPECT_EQ(differing_seen, texts_differ);
    // The extra action-input run must also show up for each listed job.
    EXPECT_EQ(extra_seen, action_input_runs);
}

}  // namespace
}  // namespace quarn

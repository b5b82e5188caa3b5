// perjob-map: CI from the job's side. A narrow cargo invocation (one package, one test target, the
// library or the bins) builds only what it names, so the bins of other packages its tests run must
// have been built earlier in the same job. One row per such invocation, with a verdict:
// WORKSPACE, PREBUILD, NONE (nothing in the job builds a needed bin) or UNMODELLED (in a CI script).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/src/ctx.hpp"
#include "quarn/src/workflow_jobs.hpp"
#include "quarn/src/workspace_model.hpp"

namespace quarn {

// Views into the text it was found in: the invocations of one long line share its bytes.
struct CargoInvocation {
    std::string_view subcommand;  // "build", "nextest run", "test" or "check"
    std::string_view args;        // up to the first LF, "&", ";" or "|"; usually begins with a blank
    bool operator==(const CargoInvocation&) const = default;
};

enum class JobClass { Workspace, Prebuild, None, Unmodelled };
std::string_view job_class_name(JobClass c);

struct PerjobRow {
    std::string workflow;              // file name of the workflow or script
    std::string job;                   // or "(script)"
    std::string invocation;            // "cargo {subcommand}{args}", as far as the table shows it
    std::vector<std::string> needs;    // ascending
    std::vector<std::string> missing;  // ascending
    JobClass cls = JobClass::None;
    bool operator==(const PerjobRow&) const = default;
};

// The characters of an invocation that the table shows.
inline constexpr size_t kInvocationShown = 38;

// What the tests of the workspace consume, from the tracked Rust sources.
struct TestModel {
    // (package, test) -> bins of other packages the test runs
    std::map<std::pair<std::string, std::string>, std::set<std::string>> consumption;
    // package -> bins of other packages that any of its integration tests runs
    std::map<std::string, std::set<std::string>> package_bins;
    // bins run from any unit code (a path holding "/src/")
    std::set<std::string> unit_bins;
};

TestModel test_model(const Workspace& ws);

// consumer_sites(blank_line_comments(read_lossy(top/path))).
std::vector<ConsumerSite> file_consumer_sites(const std::string& top, const std::string& path);

std::vector<CargoInvocation> cargo_invocations(std::string_view text);
bool is_narrow(std::string_view args);
// `args` holds no line feed (an invocation's arguments end before one).
std::vector<std::string> flag_values(std::string_view args, std::string_view flag);
bool selects_units(std::string_view args);
std::set<std::string> test_bins_consumed(std::string_view args, const TestModel& tests);
std::vector<PerjobRow> job_rows(std::string_view workflow, const WorkflowJob& job, const TestModel& tests);

// The table and the summary lines, as printed.
std::string render_perjob_table(const std::vector<PerjobRow>& rows);

// The map of a loaded workspace: prints the table, or on a workflow the reader refuses prints its
// error to stderr and ends with exit 2 (stdout untouched); ends with exit 1 on NONE rows or script rows
// with needs; returns for exit 0.
void perjob_report(Ctx& ctx, const Workspace& ws);

}  // namespace quarn

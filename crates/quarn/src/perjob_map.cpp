#include "quarn/src/perjob_map.hpp"

#include <algorithm>
#include <optional>
#include <ostream>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {

constexpr std::string_view kWorkflows = ".github/workflows/";

bool starts_with_whitespace(std::string_view s) {
    if (s.empty()) return false;
    size_t i = 0;
    return is_whitespace(next_char(s, i));
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// The name of an integration test, as the workflows would spell it (decoded lossily): the path
// ends ".rs" and nothing after its first "/tests/" is a folder. None for any other path.
std::optional<std::string> integration_test_name(std::string_view path) {
    if (!path.ends_with(".rs")) return std::nullopt;
    size_t at = path.find("/tests/");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = path.substr(at + 7);
    if (contains(rest, "/")) return std::nullopt;
    rest.remove_suffix(3);
    return lossy_utf8(rest);
}

// The last component of a path, decoded lossily for the table.
std::string file_name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    return lossy_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string cell(std::string_view text, size_t cut, size_t width) {
    return pad_right(take_chars(escape_controls(text), cut), width);
}

}  // namespace

std::string_view job_class_name(JobClass c) {
    switch (c) {
        case JobClass::Workspace:
            return "WORKSPACE";
        case JobClass::Prebuild:
            return "PREBUILD";
        case JobClass::None:
            return "NONE";
        case JobClass::Unmodelled:
            return "UNMODELLED";
    }
    return "NONE";
}

std::vector<ConsumerSite> file_consumer_sites(const std::string& top, const std::string& path) {
    return consumer_sites(blank_line_comments(read_lossy(join(top, path))));
}

TestModel test_model(const Workspace& ws) {
    TestModel m;
    const BinOwners& owners = ws.model.bin_owner;
    for (const std::string& path : ws.files) {
        auto test = integration_test_name(path);
        bool unit = path.ends_with(".rs") && contains(path, "/src/");
        std::optional<std::string> package;
        if (test) package = owning_package(path, ws.model.package_dir);
        if (!package && !unit) continue;
        std::vector<ConsumerSite> sites = file_consumer_sites(ws.top, path);
        if (package) {
            std::set<std::string> bins;
            for (const ConsumerSite& s : sites) {
                auto owner = owners.find(s.name);
                if (owner != owners.end() && owner->second != *package) bins.insert(s.name);
            }
            m.integration_tests[*package].push_back(*test);
            m.consumption[{*package, *test}] = std::move(bins);
        }
        if (unit)
            for (const ConsumerSite& s : sites)
                if (owners.contains(s.name)) m.unit_bins.insert(s.name);
    }
    return m;
}

std::vector<CargoInvocation> cargo_invocations(std::string_view text) {
    static constexpr std::string_view kSubcommands[] = {"build", "nextest run", "test", "check"};
    std::vector<CargoInvocation> out;
    size_t p = 0;
    while (true) {
        size_t at = text.find("cargo", p);
        if (at == std::string_view::npos) return out;
        p = at + 5;
        std::string_view rest = text.substr(p);
        if (!starts_with_whitespace(rest)) continue;
        rest = trim_start(rest);
        if (rest.starts_with('+')) {
            // A toolchain: skip it and the whitespace after it.
            size_t i = 0;
            while (i < rest.size()) {
                size_t j = i;
                if (is_whitespace(next_char(rest, j))) break;
                i = j;
            }
            if (i == rest.size()) continue;
            rest = trim_start(rest.substr(i));
        }
        for (std::string_view sub : kSubcommands) {
            if (!rest.starts_with(sub)) continue;
            std::string_view args = rest.substr(sub.size());
            args = args.substr(0, args.find_first_of("\n&;|"));
            out.push_back({std::string(sub), std::string(args)});
            break;
        }
    }
}

bool is_narrow(std::string_view args) {
    return contains(args, "-p ") || contains(args, "--bin") || contains(args, "--test ") ||
           contains(args, "--lib") || contains(args, "--bins");
}

std::vector<std::string> flag_values(std::string_view args, std::string_view flag) {
    std::vector<std::string> values;
    std::string_view r = args;
    while (true) {
        size_t at = r.find(flag);
        if (at == std::string_view::npos) return values;
        r.remove_prefix(at + flag.size());
        if (!starts_with_whitespace(r)) continue;
        // The search goes on from here, not after the value.
        std::string_view v = trim_start(r);
        size_t i = 0;
        while (i < v.size()) {
            size_t j = i;
            char32_t c = next_char(v, j);
            if (!is_alphanumeric(c) && c != U'_' && c != U'-') break;
            i = j;
        }
        if (i > 0) values.emplace_back(v.substr(0, i));
    }
}

bool selects_units(std::string_view args) {
    size_t at = args.find("-E");
    if (at == std::string_view::npos) return false;
    std::string_view rest = trim_start(args.substr(at + 2));
    if (!rest.starts_with('\'')) return false;
    rest.remove_prefix(1);
    std::string_view filter = rest.substr(0, rest.find('\''));
    if (contains(filter, "kind(test)")) return false;
    return !contains(filter, "kind(bench)");
}

std::set<std::string> test_bins_consumed(std::string_view args, const TestModel& tests) {
    std::set<std::string> bins;
    std::vector<std::string> packages = flag_values(args, "-p");
    if (packages.empty()) return bins;
    const std::string& package = packages.front();
    std::vector<std::string> names = flag_values(args, "--test");
    if (names.empty()) {
        auto all = tests.integration_tests.find(package);
        if (all != tests.integration_tests.end()) names = all->second;
    }
    for (const std::string& name : names) {
        auto consumed = tests.consumption.find({package, name});
        if (consumed != tests.consumption.end())
            bins.insert(consumed->second.begin(), consumed->second.end());
    }
    return bins;
}

std::vector<PerjobRow> job_rows(std::string_view workflow, const WorkflowJob& job, const TestModel& tests) {
    std::vector<PerjobRow> rows;
    std::set<std::string> built;
    bool workspace_built = false;
    for (const std::string& step : job.runs) {
        // Before the step's own invocations: a prebuild later in the same step still counts.
        for (std::string& bin : declared_prebuilds(step)) built.insert(std::move(bin));
        for (const CargoInvocation& inv : cargo_invocations(step)) {
            const bool narrow = is_narrow(inv.args);
            const bool check = inv.subcommand == "check";
            bool unit = false;
            if (!narrow && !check) {
                if (!selects_units(inv.args)) {
                    workspace_built = true;
                    continue;
                }
                unit = true;
            }
            if (narrow) unit = contains(inv.args, "--lib") || contains(inv.args, "--bins");
            if (check || !flag_values(inv.args, "--bin").empty() || !(narrow || unit)) continue;
            std::set<std::string> needs = unit ? tests.unit_bins : test_bins_consumed(inv.args, tests);
            if (needs.empty()) continue;
            std::vector<std::string> missing;
            if (!workspace_built)
                std::set_difference(needs.begin(), needs.end(), built.begin(), built.end(),
                                    std::back_inserter(missing));
            JobClass cls = workspace_built   ? JobClass::Workspace
                           : missing.empty() ? JobClass::Prebuild
                                             : JobClass::None;
            rows.push_back({std::string(workflow), job.name,
                            std::string(trim_end("cargo " + inv.subcommand + inv.args)),
                            std::vector<std::string>(needs.begin(), needs.end()), std::move(missing), cls});
        }
    }
    return rows;
}

std::string render_perjob_table(const std::vector<PerjobRow>& rows) {
    std::string out = pad_right("workflow", 12) + " " + pad_right("job", 22) + " " +
                      pad_right("invocation", 40) + " " + pad_right("needs", 26) + " verdict\n";
    out += std::string(118, '-') + "\n";
    size_t modelled = 0, none = 0, unmodelled = 0, unmodelled_needs = 0;
    for (const PerjobRow& r : rows) {
        out += cell(r.workflow, 12, 12) + " " + cell(r.job, 22, 22) + " " + cell(r.invocation, 38, 40) + " " +
               cell(joined(r.needs, ","), 24, 26) + " " + std::string(job_class_name(r.cls));
        if (!r.missing.empty()) out += "  MISSING=" + joined(r.missing, ",");
        out += '\n';
        if (r.cls == JobClass::Unmodelled) {
            ++unmodelled;
            if (!r.needs.empty()) ++unmodelled_needs;
        } else {
            ++modelled;
            if (r.cls == JobClass::None) ++none;
        }
    }
    out += "\nnarrow invocations consuming cross-package bins: " + std::to_string(modelled) +
           "   UNGUARANTEED: " + std::to_string(none) + "\n";
    out += "narrow invocations inside CI scripts (this model cannot see what a job built before them): " +
           std::to_string(unmodelled) +
           "   of those consuming cross-package bins: " + std::to_string(unmodelled_needs) + "\n";
    out +=
        "A zero above is a fact about TODAY'S workflows. This is a drift guard: it catches the day a narrow invocation lands in a job that does not build what it consumes.\n";
    return out;
}

void perjob_report(Ctx& ctx, const Workspace& ws) {
    const TestModel tests = test_model(ws);
    std::vector<PerjobRow> rows;
    // Every workflow is read before anything is printed: a refused file leaves stdout empty.
    for (const std::string& path : ws.files) {
        if (!path.starts_with(kWorkflows)) continue;
        auto jobs = workflow_jobs(read_lossy(join(ws.top, path)));
        if (!jobs) {
            ctx.err << "quarn perjob-map: " + escape_controls(lossy_utf8(path)) + ": " + jobs.error() + "\n"
                    << std::flush;
            exit_with(ExitCode::Usage);
        }
        const std::string name = file_name_of(path);
        for (const WorkflowJob& job : *jobs) {
            std::vector<PerjobRow> more = job_rows(name, job, tests);
            rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
        }
    }
    for (const std::string& path : ws.files) {
        if (!path.starts_with(".github/") || path.starts_with(kWorkflows)) continue;
        if (!path.ends_with(".ps1") && !path.ends_with(".sh")) continue;
        const std::string name = file_name_of(path);
        for (const CargoInvocation& inv :
             cargo_invocations(strip_script_comments(read_lossy(join(ws.top, path))))) {
            if (!is_narrow(inv.args)) continue;
            std::set<std::string> needs = test_bins_consumed(inv.args, tests);
            std::vector<std::string> list(needs.begin(), needs.end());
            rows.push_back(
                {name, "(script)", "cargo " + inv.subcommand + inv.args, list, list, JobClass::Unmodelled});
        }
    }
    ctx.out << render_perjob_table(rows) << std::flush;
    size_t failing = 0;
    for (const PerjobRow& r : rows)
        if (r.cls == JobClass::None || (r.cls == JobClass::Unmodelled && !r.needs.empty())) ++failing;
    if (failing != 0) exit_with(ExitCode::Failure);
}

void perjob_map(Ctx& ctx, const Words&) {
    perjob_report(ctx, load_workspace(ctx.env));
}

}  // namespace quarn

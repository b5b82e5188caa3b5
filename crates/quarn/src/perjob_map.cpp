#include "quarn/src/perjob_map.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <ostream>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/forward_find.hpp"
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

enum class Trailing { Keep, Trim };

// "cargo {subcommand}{args}" as far as the table shows it, so that a row never holds a copy of the
// rest of a long line; with Trim, as the whole text with its trailing white space removed shows.
std::string shown_invocation(const CargoInvocation& inv, Trailing trailing) {
    std::string_view args = take_chars(inv.args, kInvocationShown);
    // Only white space after the part shown: the part shown ends where the trimmed text does.
    if (trailing == Trailing::Trim && trim_start(inv.args.substr(args.size())).empty()) args = trim_end(args);
    std::string shown = "cargo " + std::string(inv.subcommand);
    shown += args;
    return std::string(take_chars(shown, kInvocationShown));
}

bool is_value_char(char32_t c) {
    return is_alphanumeric(c) || c == U'_' || c == U'-';
}

// The value of a flag whose text ends at `p`: the run of value characters after the white space
// that must follow the flag. Empty when there is none. A line feed ends an invocation's arguments,
// so it is no white space here: the value never comes from a later line.
std::string_view flag_value_at(std::string_view s, size_t p) {
    auto space = [](char32_t c) { return c != U'\n' && is_whitespace(c); };
    size_t i = p, j = p;
    if (i >= s.size() || !space(next_char(s, j))) return {};
    for (i = j; i < s.size() && space(next_char(s, j = i));) i = j;
    const size_t start = i;
    for (; i < s.size() && is_value_char(next_char(s, j = i));) i = j;
    return s.substr(start, i - start);
}

// Whether the `-E` filter that `rest` follows selects unit tests: a single-quoted filter that
// names neither kind(test) nor kind(bench).
bool units_filter(std::string_view rest) {
    rest = trim_start(rest);
    if (!rest.starts_with('\'')) return false;
    rest.remove_prefix(1);
    std::string_view filter = rest.substr(0, rest.find('\''));
    return !contains(filter, "kind(test)") && !contains(filter, "kind(bench)");
}

// The places of `flag` in `text` that have a value (flag_value_at).
ForwardFind valued_flags(std::string_view text, std::string_view flag) {
    return ForwardFind(
        [text, flag](size_t p) {
            size_t at = text.find(flag, p);
            while (at != std::string_view::npos && flag_value_at(text, at + flag.size()).empty())
                at = text.find(flag, at + flag.size());
            return at;
        },
        flag.size());
}

// The questions job_rows asks of the arguments of every invocation of one text; each `args` is a
// view into that text. None of the flags can overlap itself, so its places at or after the
// arguments' start are exactly those a scan of the arguments alone would meet.
class ArgsReader {
  public:
    explicit ArgsReader(std::string_view text)
        : text_(text),
          narrow_{plain_finds(text, "-p "), plain_finds(text, "--bin"), plain_finds(text, "--test "),
                  plain_finds(text, "--lib"), plain_finds(text, "--bins")},
          filter_(plain_finds(text, "-E")),
          package_(valued_flags(text, "-p")),
          bin_(valued_flags(text, "--bin")),
          test_(valued_flags(text, "--test")) {}

    bool narrow(std::string_view args) {
        return std::any_of(std::begin(narrow_), std::end(narrow_),
                           [&](ForwardFind& f) { return in(f, args); });
    }
    // --lib or --bins.
    bool names_units(std::string_view args) { return in(narrow_[3], args) || in(narrow_[4], args); }
    bool has_bin_value(std::string_view args) { return in(bin_, args); }

    bool selects_units(std::string_view args) {
        if (!in(filter_, args)) return false;
        // The invocations of one line share the filter that follows them: it is read once.
        const size_t at = filter_.at_or_after(start(args));
        if (at != filter_at_) {
            filter_at_ = at;
            filter_units_ = units_filter(text_.substr(at + 2, end(args) - at - 2));
        }
        return filter_units_;
    }

    std::set<std::string> test_bins(std::string_view args, const TestModel& tests) {
        if (!in(package_, args)) return {};
        const std::string package(flag_value_at(text_, package_.at_or_after(start(args)) + 2));
        if (!in(test_, args)) {
            auto all = tests.package_bins.find(package);
            return all == tests.package_bins.end() ? std::set<std::string>{} : all->second;
        }
        std::set<std::string> bins;
        std::string_view rest = text_.substr(0, end(args));
        for (size_t at = test_.at_or_after(start(args)); at != std::string_view::npos;
             at = rest.find("--test", at + 6)) {
            std::string_view name = flag_value_at(rest, at + 6);
            if (name.empty()) continue;
            auto consumed = tests.consumption.find({package, std::string(name)});
            if (consumed != tests.consumption.end())
                bins.insert(consumed->second.begin(), consumed->second.end());
        }
        return bins;
    }

  private:
    size_t start(std::string_view args) const { return static_cast<size_t>(args.data() - text_.data()); }
    size_t end(std::string_view args) const { return start(args) + args.size(); }
    bool in(ForwardFind& f, std::string_view args) { return f.within(start(args), end(args)); }

    std::string_view text_;
    ForwardFind narrow_[5];
    ForwardFind filter_, package_, bin_, test_;
    size_t filter_at_ = std::string_view::npos;
    bool filter_units_ = false;
};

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
    const PackageFolders folders(ws.model.package_dir);
    for (const std::string& path : ws.files) {
        auto test = integration_test_name(path);
        bool unit = path.ends_with(".rs") && contains(path, "/src/");
        std::optional<std::string> package;
        if (test) package = folders.owner_of(path);
        if (!package && !unit) continue;
        std::vector<ConsumerSite> sites = file_consumer_sites(ws.top, path);
        if (package) {
            std::set<std::string> bins;
            for (const ConsumerSite& s : sites) {
                auto owner = owners.find(s.name);
                if (owner != owners.end() && owner->second != *package) bins.insert(s.name);
            }
            m.package_bins[*package].insert(bins.begin(), bins.end());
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
    // Arguments end at the first of these; the invocations of one line share that end.
    ForwardFind ends([text](size_t p) { return text.find_first_of("\n&;|", p); }, 1);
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
            const size_t start = text.size() - rest.size() + sub.size();
            const size_t end = std::min(ends.at_or_after(start), text.size());
            out.push_back({sub, text.substr(start, end - start)});
            break;
        }
    }
}

bool is_narrow(std::string_view args) {
    return ArgsReader(args).narrow(args);
}

std::vector<std::string> flag_values(std::string_view args, std::string_view flag) {
    std::vector<std::string> values;
    // The search goes on right after each flag, not after its value.
    for (size_t at = args.find(flag); at != std::string_view::npos; at = args.find(flag, at + flag.size()))
        if (std::string_view v = flag_value_at(args, at + flag.size()); !v.empty()) values.emplace_back(v);
    return values;
}

bool selects_units(std::string_view args) {
    return ArgsReader(args).selects_units(args);
}

std::set<std::string> test_bins_consumed(std::string_view args, const TestModel& tests) {
    return ArgsReader(args).test_bins(args, tests);
}

std::vector<PerjobRow> job_rows(std::string_view workflow, const WorkflowJob& job, const TestModel& tests) {
    std::vector<PerjobRow> rows;
    std::set<std::string> built;
    bool workspace_built = false;
    for (const std::string& step : job.runs) {
        // Before the step's own invocations: a prebuild later in the same step still counts.
        for (std::string& bin : declared_prebuilds(step)) built.insert(std::move(bin));
        ArgsReader reader(step);
        for (const CargoInvocation& inv : cargo_invocations(step)) {
            const bool narrow = reader.narrow(inv.args);
            const bool check = inv.subcommand == "check";
            bool unit = false;
            if (!narrow && !check) {
                if (!reader.selects_units(inv.args)) {
                    workspace_built = true;
                    continue;
                }
                unit = true;
            }
            if (narrow) unit = reader.names_units(inv.args);
            if (check || reader.has_bin_value(inv.args) || !(narrow || unit)) continue;
            std::set<std::string> needs = unit ? tests.unit_bins : reader.test_bins(inv.args, tests);
            if (needs.empty()) continue;
            std::vector<std::string> missing;
            if (!workspace_built)
                std::set_difference(needs.begin(), needs.end(), built.begin(), built.end(),
                                    std::back_inserter(missing));
            JobClass cls = workspace_built   ? JobClass::Workspace
                           : missing.empty() ? JobClass::Prebuild
                                             : JobClass::None;
            rows.push_back({std::string(workflow), job.name, shown_invocation(inv, Trailing::Trim),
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
        const std::string script = strip_script_comments(read_lossy(join(ws.top, path)));
        ArgsReader reader(script);
        for (const CargoInvocation& inv : cargo_invocations(script)) {
            if (!reader.narrow(inv.args)) continue;
            std::set<std::string> needs = reader.test_bins(inv.args, tests);
            std::vector<std::string> list(needs.begin(), needs.end());
            rows.push_back(
                {name, "(script)", shown_invocation(inv, Trailing::Keep), list, list, JobClass::Unmodelled});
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

// bench-report: reads the ledger back with text scanners and prints the slowest and repeated work.
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <unordered_map>

#include "base/arith.hpp"
#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/bench.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {

constexpr std::string_view kEmDash = "\xE2\x80\x94";

// Where the value of `"name":` starts, if the needle is there.
std::optional<size_t> after_needle(std::string_view line, std::string_view name) {
    std::string needle;
    needle.reserve(name.size() + 3);
    needle += '"';
    needle += name;
    needle += "\":";
    size_t at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return at + needle.size();
}

}  // namespace

std::optional<std::string> scan_string_field(std::string_view line, std::string_view name) {
    auto from = after_needle(line, name);
    if (!from) return std::nullopt;
    size_t open = line.find('"', *from);
    if (open == std::string_view::npos) return std::nullopt;
    std::string value;
    // Byte by byte is character by character here: the only special characters are ASCII, and
    // an escaped multi-byte character's remaining bytes are plain bytes.
    for (size_t i = open + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') return value;
        if (c == '\\') {
            if (++i == line.size()) return std::nullopt;
            c = line[i];
        }
        value += c;
    }
    return std::nullopt;
}

std::optional<uint64_t> scan_number_field(std::string_view line, std::string_view name) {
    auto from = after_needle(line, name);
    if (!from) return std::nullopt;
    size_t end = *from;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == *from) return std::nullopt;
    return parse_u64(line.substr(*from, end - *from));
}

std::optional<BenchRow> parse_row(std::string_view line) {
    auto step = scan_string_field(line, "step");
    auto key = scan_string_field(line, "key");
    auto host = scan_string_field(line, "host");
    auto duration = scan_number_field(line, "duration_ms");
    auto ts = scan_number_field(line, "ts_ms");
    if (!step || !key || !host || !duration || !ts) return std::nullopt;
    bool ok = line.find("\"ok\":false") == std::string_view::npos;
    return BenchRow{std::move(*step), std::move(*key), std::move(*host), *duration, *ts, ok};
}

std::vector<BenchRow> read_ledger(const std::string& folder) {
    std::vector<BenchRow> rows;
    auto entries = list_dir_sorted(folder);
    if (!entries) return rows;
    for (const auto& entry : *entries) {
        // A file named just ".jsonl" has no extension, but an empty host name writes exactly that.
        if (extension(entry.name) != "jsonl" && entry.name != ".jsonl") continue;
        // Only regular files: a FIFO or device so named would block or never end.
        auto text = read_regular_file(join(folder, entry.name));
        if (!text || !is_utf8(*text)) continue;
        for (std::string_view line : lines(*text))
            if (auto row = parse_row(line)) rows.push_back(std::move(*row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BenchRow& a, const BenchRow& b) { return a.ts_ms < b.ts_ms; });
    return rows;
}

std::vector<StepAggregate> aggregate_steps(const std::vector<BenchRow>& rows) {
    struct Group {
        StepAggregate agg;
        std::set<std::string_view> keys;
    };
    // std::map on string_view compares with char_traits<char>, which orders bytes as unsigned char.
    std::map<std::string_view, Group> groups;
    for (const auto& row : rows) {
        if (!row.ok) continue;
        Group& g = groups[row.step];
        g.agg.runs += 1;
        g.agg.total_ms = saturating_add(g.agg.total_ms, row.duration_ms);
        g.agg.slowest_ms = std::max(g.agg.slowest_ms, row.duration_ms);
        if (!g.keys.insert(row.key).second) {
            g.agg.repeat_ms = saturating_add(g.agg.repeat_ms, row.duration_ms);
            g.agg.repeats += 1;
        }
    }
    std::vector<StepAggregate> out;
    out.reserve(groups.size());
    for (auto& [step, g] : groups) {
        g.agg.step = std::string(step);
        out.push_back(std::move(g.agg));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const StepAggregate& a, const StepAggregate& b) { return a.total_ms > b.total_ms; });
    return out;
}

std::string format_duration_ms(uint64_t ms) {
    double secs = static_cast<double>(ms) / 1000.0;
    if (secs < 60.0) return fmt_fixed(secs, 1) + "s";
    auto minutes = static_cast<uint64_t>(std::floor(secs / 60.0));
    auto rest = static_cast<unsigned>(std::floor(std::fmod(secs, 60.0)));
    std::string out = std::to_string(minutes);
    out += 'm';
    if (rest < 10) out += '0';
    out += std::to_string(rest);
    out += 's';
    return out;
}

std::string render_report(const std::vector<BenchRow>& rows, size_t top, std::optional<uint64_t> window_ms) {
    if (rows.empty())
        return "bench ledger is empty " + std::string(kEmDash) + " nothing has been wrapped yet.\n";

    std::vector<BenchRow> current, prior;
    if (window_ms) {
        uint64_t newest = rows.back().ts_ms;
        uint64_t cutoff = newest > *window_ms ? newest - *window_ms : 0;
        for (const auto& row : rows) (row.ts_ms >= cutoff ? current : prior).push_back(row);
    } else {
        current = rows;
    }
    std::vector<StepAggregate> now = aggregate_steps(current);
    std::vector<StepAggregate> before = aggregate_steps(prior);
    std::unordered_map<std::string_view, const StepAggregate*> before_by_step;
    for (const auto& agg : before) before_by_step.emplace(agg.step, &agg);
    size_t failed = static_cast<size_t>(
        std::count_if(current.begin(), current.end(), [](const BenchRow& r) { return !r.ok; }));

    std::string out = "bench report ";
    out += kEmDash;
    out += ' ' + std::to_string(current.size()) + " row(s), " + std::to_string(now.size()) + " step(s)";
    if (failed != 0) out += ", " + std::to_string(failed) + " failed row(s) excluded from the aggregates";
    out += "\n\nSLOWEST STEPS (by total time)\n";
    for (size_t i = 0; i < now.size() && i < top; ++i) {
        const StepAggregate& agg = now[i];
        out += "  " + pad_left(format_duration_ms(agg.total_ms), 9) + "  " +
               pad_right(escape_controls(agg.step), 40) + ' ' + std::to_string(agg.runs) +
               " run(s), slowest " + format_duration_ms(agg.slowest_ms);
        auto was = before_by_step.find(agg.step);
        if (was != before_by_step.end()) {
            const StepAggregate& p = *was->second;
            double now_avg =
                static_cast<double>(agg.total_ms) / static_cast<double>(std::max<uint64_t>(agg.runs, 1));
            double prior_avg =
                static_cast<double>(p.total_ms) / static_cast<double>(std::max<uint64_t>(p.runs, 1));
            if (prior_avg > 0.0) {
                double change = (now_avg - prior_avg) / prior_avg * 100.0;
                out += "  (" + fmt_fixed(change, 0, Sign::always) + "% per run vs the prior window)";
            }
        }
        out += '\n';
    }
    out += "\nREPEATED WORK (same step, same input key ";
    out += kEmDash;
    out += " candidate waste)\n";
    bool any = false;
    for (const auto& agg : now) {
        if (agg.repeats == 0) continue;
        any = true;
        out += "  " + pad_left(format_duration_ms(agg.repeat_ms), 9) + "  " +
               pad_right(escape_controls(agg.step), 40) + ' ' + std::to_string(agg.repeats) + " repeat(s)\n";
    }
    if (!any) {
        out += "  none ";
        out += kEmDash;
        out += " every step ran once per input key.\n";
        return out;
    }
    out += "  A repeat is not automatically waste ";
    out += kEmDash;
    out += " a rerun after a fix is legitimate.\n";
    out += "  It is a candidate: the two-runs-per-sha class was found exactly here.\n";
    return out;
}

void bench_report(Ctx& ctx, const Words& words) {
    std::string folder = ledger_dir(ctx, words);
    size_t top = 15;
    if (auto v = arg_value(words, "--top"))
        if (auto n = parse_uint<size_t>(*v)) top = *n;
    std::optional<uint64_t> window_ms;
    if (auto v = arg_value(words, "--window-hours")) {
        if (auto hours = parse_u64(*v)) window_ms = saturating_mul(*hours, 3'600'000);
    }
    std::vector<BenchRow> rows = read_ledger(folder);
    write_line(ctx.out, "ledger: " + escape_controls(folder));
    ctx.out << "row fields: step, key, host, duration_ms, ts_ms, ok\n";
    ctx.out << render_report(rows, top, window_ms);
}

}  // namespace quarn

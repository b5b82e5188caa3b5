/*
 * Reads CI workflow text line by line: split_lines_keep_last cuts it into views, and workflow_jobs
 * walks them in two states, before or inside a `jobs:` section. Inside, it names a job from each
 * key line and hands each `run:` line to run_step_at, which returns the step text and the index to
 * resume at. Afterwards every line is tested with is_run_line, and that count must equal the
 * number of steps taken, so a run the walk skipped becomes an error. strip_script_comments is
 * separate: it empties script comment lines while keeping one output line per input line.
 */
#include "quarn/src/workflow_jobs.hpp"

#include "base/text.hpp"

namespace quarn {

namespace {

// The value after `run:` (trimmed) when the line is a `run:` key; none otherwise.
std::optional<std::string_view> run_value(std::string_view line) {
    // Leading list dashes go first, so `- run: x` and `- - run: x` give the same value as `run:
    // x`; e.g. `  - run: cargo test ` gives `cargo test`.
    std::string_view t = trim(line);
    while (t.starts_with("- ")) t.remove_prefix(2);
    t = trim_start(t);
    if (!t.starts_with("run:")) return std::nullopt;
    return trim(t.substr(4));
}

std::string_view trim_trailing_colons(std::string_view t) {
    while (t.ends_with(':')) t.remove_suffix(1);
    return t;
}

}  // namespace

std::vector<std::string_view> split_lines_keep_last(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        // The piece after the last line feed is kept even when empty, so "a\n" gives two lines and
        // empty text gives one empty line.
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        std::string_view line = text.substr(start, nl - start);
        // Only lines that a line feed ends lose a CR; the last piece keeps its bytes.
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        start = nl + 1;
    }
}

size_t indent_width(std::string_view line) {
    return line.size() - trim_start(line).size();
}

bool is_run_line(std::string_view line) {
    auto v = run_value(line);
    return v && !v->empty();
}

std::optional<std::pair<std::string, size_t>> run_step_at(const std::vector<std::string_view>& lines,
                                                          size_t i) {
    // Precondition: i < lines.size(); the index is not checked.
    auto v = run_value(lines[i]);
    if (!v || v->empty()) return std::nullopt;
    if (!v->starts_with('|') && !v->starts_with('>')) return std::pair{std::string(*v), i + 1};
    // A block: chomping and folding indicators are not interpreted, one text line per source line.
    const size_t n = indent_width(lines[i]);
    std::string text;
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
        std::string_view rest = trim_start(lines[j]);
        // Blank lines neither end a block nor get dropped; each adds an empty text line, so blanks
        // just before the next dedented line also end up in the text.
        if (rest.empty()) {
            text += '\n';
            continue;
        }
        if (lines[j].size() - rest.size() <= n) break;
        // All leading whitespace is cut, not just the block's common indent.
        text += rest;
        text += '\n';
    }
    // j is the first line not taken, so the caller resumes there and never reads block lines as
    // job keys or as steps.
    return std::pair{std::move(text), j};
}

Result<std::vector<WorkflowJob>, std::string> workflow_jobs(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines_keep_last(text);
    std::vector<WorkflowJob> jobs;
    bool in_jobs = false;
    size_t jobs_indent = 0, parsed = 0, i = 0;
    while (i < lines.size()) {
        std::string_view t = trim(lines[i]);
        size_t n = indent_width(lines[i]);
        if (t.empty() || t.starts_with('#')) {
            ++i;
            continue;
        }
        if (!in_jobs) {
            if (t == "jobs:") {
                in_jobs = true;
                jobs_indent = n;
            }
            ++i;
            continue;
        }
        if (n <= jobs_indent) {
            in_jobs = false;  // and read this line again: it may open the section anew
            continue;
        }
        // Job keys sit exactly two columns below `jobs:`; deeper keys such as `steps:` or
        // `runs-on:` fall through to the step test and are skipped.
        if (n == jobs_indent + 2 && t.ends_with(':') && !t.starts_with('-')) {
            jobs.push_back({std::string(trim_trailing_colons(t)), {}});
            ++i;
            continue;
        }
        auto step = run_step_at(lines, i);
        if (!step) {
            ++i;
            continue;
        }
        // The line number in the message counts from 1.
        if (jobs.empty()) return Err{"a `run:` at line " + std::to_string(i + 1) + " precedes any job"};
        jobs.back().runs.push_back(std::move(step->first));
        ++parsed;
        i = step->second;
    }
    // The recount sees every line of the file, including lines outside `jobs:` and lines inside
    // block bodies; e.g. a `run: x` under a top-level key outside `jobs:` gives run_lines 1 and
    // parsed 0, and so the refusal.
    size_t run_lines = 0;
    for (std::string_view line : lines)
        if (is_run_line(line)) ++run_lines;
    if (run_lines != parsed)
        return Err{
            "parsed " + std::to_string(parsed) + " of " + std::to_string(run_lines) +
            " `run:` steps — the rest would be silently dropped, and every job they touch would read guaranteed"};
    return jobs;
}

std::string strip_script_comments(std::string_view text) {
    std::string out;
    // The output is at most the input plus one byte, because every piece gets a line feed and the
    // input has one line feed fewer than pieces; e.g. "a\n" gives "a\n\n".
    out.reserve(text.size() + 1);
    bool in_block = false;
    for (std::string_view line : split_lines_keep_last(text)) {
        std::string_view rest = trim_start(line);
        if (in_block) {
            // Inside a block the close is searched for anywhere in the raw line, and only the text
            // after it survives.
            size_t close = line.find("#>");
            if (close != std::string_view::npos) {
                in_block = false;
                out += line.substr(close + 2);
            }
        } else if (rest.starts_with("<#")) {
            // An opening line is emptied whole, even when it also closes the block; without a
            // close on that line, the following lines are emptied until one holds `#>`.
            if (line.find("#>") == std::string_view::npos) in_block = true;
        } else if (!rest.starts_with('#')) {
            out += line;
        }
        out += '\n';
    }
    return out;
}

}  // namespace quarn

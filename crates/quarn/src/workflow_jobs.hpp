// The line-based reader of CI workflow files, and the comment stripper of CI scripts.
//
// This is deliberately not a YAML parser: it understands the shapes CI workflows use (a `jobs:` key,
// job keys two columns deeper, `run:` steps with an inline command or a `|`/`>` block) and keeps
// their text as written (quotes stay, blocks give one line per source line). It guards itself with
// a count: a file where it did not capture every line that looks like a `run:` step is refused, since
// a lost step would make every job it touches look guaranteed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quarn {

struct WorkflowJob {
    std::string name;               // the job key without its trailing colons
    std::vector<std::string> runs;  // the `run:` step texts, in file order
    bool operator==(const WorkflowJob&) const = default;
};

// The jobs in file order, or one of the two refusal texts.
Result<std::vector<WorkflowJob>, std::string> workflow_jobs(std::string_view text);

// A line that holds a `run:` key with a non-empty value (an inline command or a block).
bool is_run_line(std::string_view line);

// The step that starts at lines[i], with the index of the first line after it; none when lines[i]
// is not a run line.
std::optional<std::pair<std::string, size_t>> run_step_at(const std::vector<std::string_view>& lines,
                                                          size_t i);

// Bytes of leading (Unicode) whitespace: a tab counts one, U+00A0 two.
size_t indent_width(std::string_view line);

// Comment lines (`#`, `<# … #>` blocks) emptied; every input line gives one output line.
std::string strip_script_comments(std::string_view text);

// "\r\n" -> "\n", then split at "\n" (a final line feed gives an empty last line). The views point
// into `text`.
std::vector<std::string_view> split_lines_keep_last(std::string_view text);

}  // namespace quarn

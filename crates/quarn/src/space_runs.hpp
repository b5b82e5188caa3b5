// Check step 8: no operator-facing string literal of the vek program or the daemon renders with a run
// of three or more spaces inside a line, the trace of a line-continuation backslash that was lost
// (the source still compiles and its tests pass; only the rendered text is wrong). A line scanner of
// its own that renders literals as the compiler would; deliberate runs carry a `spacerun-ok:` marker.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace quarn {

// One interior run in a literal of a source text.
struct SpaceRun {
    // The rendered line that holds the run, one copy shared by all the runs in that line.
    std::shared_ptr<const std::string> rendered;
    size_t line = 0;  // 1-based line of the literal's opening quote
    size_t run = 0;   // number of spaces
    bool operator==(const SpaceRun& other) const {
        return *rendered == *other.rendered && line == other.line && run == other.run;
    }
};

// The runs of one file, under its path as walked (the scan root as joined with the walked names).
struct SpaceRunFile {
    std::string file;
    std::vector<SpaceRun> runs;
};

// Roots below the work-tree root, in scan order.
inline constexpr std::string_view kSpaceRunRoots[] = {"crates/vek/src", "crates/vek-daemon/src"};

// Calls `visit(path, text)` for every readable UTF-8 .rs file below `folder`, in walk order; nothing
// else is reported.
void walk_rust_files(const std::string& folder,
                     const std::function<void(const std::string& path, const std::string& text)>& visit);

// The files with runs below the given folders, in order.
std::vector<SpaceRunFile> scan_roots(const std::vector<std::string>& roots);

// The interior runs of the non-exempt literals of a source text, in order.
std::vector<SpaceRun> space_runs_in_file(std::string_view text);

// The line after the first brace block that starts at or after `start`; braces in strings, raw
// strings, brace character literals and line comments do not count. Never closed: the end.
Lines::iterator skip_test_block(const Lines& lines, Lines::iterator start);

// The raw text of the literal whose opening quote is byte `j` of line `at`, and the line where it
// ends. A trailing backslash continues it on the next line ("\\\n" in the raw text).
std::pair<std::string, Lines::iterator> extract_literal(const Lines& lines, Lines::iterator at, size_t j);

// Raw literal text with its escapes applied.
std::string render_literal(std::string_view raw);

// Runs of >= 3 spaces that neither start nor end a rendered line: (length, the whole line).
std::vector<std::pair<size_t, std::string_view>> interior_runs(std::string_view rendered);

// Whether `spacerun-ok` stands in the line followed by `:`, optional white space and an ASCII letter
// or digit.
bool marker_has_token(std::string_view line);

}  // namespace quarn

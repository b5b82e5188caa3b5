// llms-full.txt: every page of the documentation site in reading order, in one text. docs-bundle
// ships it and the link check of `check` makes sure it can be made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Where the node serves its documentation locally; named in llms-full.txt's header.
inline constexpr std::string_view kLocalDocsAddress = "http://127.0.0.1:7787";

// The targets of the Markdown links of a text: for every "](" from left to right (the search resumes
// right after it), the text up to the next ")" anywhere later, line ends included. A "](" with no
// later ")" gives nothing.
std::vector<std::string_view> link_targets(std::string_view text);

// The three header lines of llms-full.txt.
std::string llms_full_header();

// Every page docs-site/src/SUMMARY.md links (targets ending ".md", in order, repeats kept), each after
// a "\n\n===== /{target} =====\n\n" separator, below the header. Stops (exit 101) with
// "SUMMARY.md: {debug error}" or "SUMMARY links missing page {target}".
std::string render_llms_full(const std::string& root);

}  // namespace quarn

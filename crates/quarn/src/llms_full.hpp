// llms-full.txt: every page of the documentation site in reading order, in one text. docs-bundle
// ships it and the link check of `check` makes sure it can be made.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quarn {

// Where the node serves its documentation locally; named in llms-full.txt's header.
inline constexpr std::string_view kLocalDocsAddress = "http://127.0.0.1:7787";

// Calls `visit` with the target of each Markdown link of a text: for every "](" from left to right (the
// search resumes right after it), the text up to the next ")" anywhere later, line ends included. A "](" with
// no later ")" gives nothing.
void for_each_link_target(std::string_view text, const std::function<void(std::string_view target)>& visit);

// The three header lines of llms-full.txt.
std::string llms_full_header();

// Reads every page docs-site/src/SUMMARY.md links (targets ending ".md", in order, repeats kept) and
// hands it to `visit` with its target. Stops (exit 101) with "SUMMARY.md: {debug error}" or "SUMMARY
// links missing page {target}".
void for_each_llms_page(const std::string& root,
                        const std::function<void(std::string_view target, const std::string& page)>& visit);

// Every page docs-site/src/SUMMARY.md links (targets ending ".md", in order, repeats kept), each after
// a "\n\n===== /{target} =====\n\n" separator, below the header. Stops (exit 101) with
// "SUMMARY.md: {debug error}" or "SUMMARY links missing page {target}".
std::string render_llms_full(const std::string& root);

// Whether llms-full.txt would hold any text, learnt without building it: the pages are read one at a
// time as render_llms_full reads them, and stop it as they stop that.
bool llms_full_has_text(const std::string& root);

}  // namespace quarn

// `docs-bundle`: the documentation site packed into one .tar.gz for shipping with the node (mdbook's
// output, the Markdown pages beside it, llms-full.txt, llms.txt and manifest.schema.json), and the
// generator of llms-full.txt, which the link check also uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarn/src/ctx.hpp"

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

// Copies every .md file below `src` (links to folders followed, except one back to a folder above
// it on the way down; FIFOs, devices and links to them skipped) to the same relative path below
// `dest`, creating folders only where a page lands. Stops (exit 101) with "read src dir: {debug
// error}" when a folder cannot be listed, "copy {path}: {error}" when a page cannot be copied.
void copy_md_tree(const std::string& src, const std::string& dest);

// The staging folder of this process: <temp>/vek-docs-bundle-{pid}.
std::string docs_staging_dir(const Ctx& ctx);

}  // namespace quarn

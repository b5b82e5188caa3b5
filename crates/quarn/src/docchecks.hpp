// Check steps 3 and 4: no internal tracker or decision code stands in the checked-in generated
// documents, and every site-relative link of the curated index docs-site/llms.txt resolves.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The documents step 3 reads, in report order, relative to the work-tree root.
inline constexpr std::array<std::string_view, 3> kCheckedDocuments = {
    "docs-site/src/cli/reference.md", "docs-site/src/changelog.md",
    "crates/vek-runtime/manifest.schema.json"};

struct Leak {
    size_t line = 0;        // 1-based; only LF starts a line
    std::string_view code;  // in the text it was found in
    bool operator==(const Leak&) const = default;
};

// The tracker codes of a text with their lines, in find_tracker_codes order (by form, then position).
std::vector<Leak> find_code_leaks(std::string_view text);

// The llms.txt link targets that must resolve: web links left out, leading "/" removed.
std::vector<std::string_view> llms_local_targets(std::string_view index);

// Whether a target (leading "/" removed) resolves under the root. "llms-full.txt" is generated, so it
// resolves when the generator works; its stops end the run.
bool llms_link_resolves(const std::string& root, std::string_view target);

}  // namespace quarn

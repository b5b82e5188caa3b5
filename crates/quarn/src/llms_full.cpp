/*
 * Builds the one-text export of the documentation site. It walks the links of
 * docs-site/src/SUMMARY.md in order and reads each Markdown page they name. render_llms_full and
 * llms_full_has_text both drive the same page walk, so a missing SUMMARY.md or page stops both in
 * the same way.
 */
#include "quarn/src/llms_full.hpp"

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "quarn/src/forward_find.hpp"

namespace quarn {

void for_each_link_target(std::string_view text, const std::function<void(std::string_view target)>& visit) {
    // Every "](" before one ")" ends there, so that ")" is sought once for all of them.
    ForwardFind closes = plain_finds(text, ")");
    // Each search starts two characters past the previous "](". For "[a](x.md) [b](y.md)" the
    // targets are x.md and then y.md.
    for (size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at + 2)) {
        const size_t close = closes.at_or_after(at + 2);
        // Every later "](" lies further right, so none of them can have a ")" after it either, and
        // the walk ends here.
        if (close == std::string_view::npos) return;
        visit(text.substr(at + 2, close - (at + 2)));
    }
}

std::string llms_full_header() {
    return "# vek-core — full docs export\n"
           "# Generated: concatenation of every page of the node-local docs (" +
           std::string(kLocalDocsAddress) + ") in reading order.\n\n";
}

void for_each_llms_page(const std::string& root,
                        const std::function<void(std::string_view target, const std::string& page)>& visit) {
    std::string src = join(root, "docs-site/src");
    auto summary = read_regular_text(join(src, "SUMMARY.md"));
    if (!summary) stop_with("SUMMARY.md", summary.error().debug());
    for_each_link_target(*summary, [&](std::string_view target) {
        // Only targets ending ".md" are read as pages; any other link in SUMMARY.md is passed over
        // without a read.
        if (!target.ends_with(".md")) return;
        auto page = read_regular_text(join(src, target));
        if (!page) stop("SUMMARY links missing page " + std::string(target));
        visit(target, *page);
    });
}

std::string render_llms_full(const std::string& root) {
    std::string text = llms_full_header();
    for_each_llms_page(root, [&](std::string_view target, const std::string& page) {
        text += "\n\n===== /";
        text += target;
        text += " =====\n\n";
        text += page;
    });
    return text;
}

bool llms_full_has_text(const std::string& root) {
    bool any = !llms_full_header().empty();
    // The walk still runs here, so a file that cannot be read stops this call exactly as it would
    // stop the export.
    for_each_llms_page(root, [&](std::string_view, const std::string&) { any = true; });
    return any;
}

}  // namespace quarn

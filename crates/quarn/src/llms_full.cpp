#include "quarn/src/llms_full.hpp"

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"

namespace quarn {

std::vector<std::string_view> link_targets(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t at = text.find("]("); at != std::string_view::npos; at = text.find("](", at + 2)) {
        size_t close = text.find(')', at + 2);
        if (close == std::string_view::npos) continue;
        out.push_back(text.substr(at + 2, close - (at + 2)));
    }
    return out;
}

std::string llms_full_header() {
    return "# vek-core — full docs export\n"
           "# Generated: concatenation of every page of the node-local docs (" +
           std::string(kLocalDocsAddress) + ") in reading order.\n\n";
}

std::string render_llms_full(const std::string& root) {
    std::string src = join(root, "docs-site/src");
    auto summary = read_regular_text(join(src, "SUMMARY.md"));
    if (!summary) stop_with("SUMMARY.md", summary.error().debug());
    std::string text = llms_full_header();
    for (std::string_view target : link_targets(*summary)) {
        if (!target.ends_with(".md")) continue;
        auto page = read_regular_text(join(src, target));
        if (!page) stop("SUMMARY links missing page " + std::string(target));
        text += "\n\n===== /";
        text += target;
        text += " =====\n\n";
        text += *page;
    }
    return text;
}

}  // namespace quarn

#include "quarn/src/docchecks.hpp"

#include <algorithm>
#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/llms_full.hpp"
#include "quarn/src/tracker_codes.hpp"

namespace quarn {

std::vector<Leak> find_code_leaks(std::string_view text) {
    std::vector<size_t> line_starts = {0};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') line_starts.push_back(i + 1);
    std::vector<Leak> leaks;
    for (const ByteRange& span : find_tracker_codes(text)) {
        size_t line = static_cast<size_t>(
            std::upper_bound(line_starts.begin(), line_starts.end(), span.start) - line_starts.begin());
        leaks.push_back({line, std::string(text.substr(span.start, span.end - span.start))});
    }
    return leaks;
}

void check_doc_leaks(Ctx& ctx) {
    std::string root = ctx.repo_root();
    bool leaked = false;
    for (std::string_view rel : kCheckedDocuments) {
        auto text = read_regular_text(join(root, rel));
        if (!text) stop_with("checked-in generated documentation", text.error().debug());
        auto leaks = find_code_leaks(*text);
        if (leaks.empty()) continue;
        leaked = true;
        std::string report =
            "quarn check: internal tracker/decision codes leaked into public generated documentation (" +
            std::string(rel) + "). Rewrite the source doc-comments in plain language:\n";
        for (const Leak& l : leaks)
            report += "  " + std::string(rel) + ":" + std::to_string(l.line) + ": " + l.code + "\n";
        // Out before the next document is read: a stop there comes after this report.
        ctx.err << report << std::flush;
    }
    if (leaked) exit_with(ExitCode::Failure);
}

std::vector<std::string> llms_local_targets(std::string_view index) {
    std::vector<std::string> out;
    for (std::string_view target : link_targets(index)) {
        if (target.starts_with("http://") || target.starts_with("https://")) continue;
        target.remove_prefix(std::min(target.find_first_not_of('/'), target.size()));
        out.emplace_back(target);
    }
    return out;
}

bool llms_link_resolves(const std::string& root, std::string_view target) {
    if (target == "llms-full.txt") return !render_llms_full(root).empty();
    if (target == "manifest.schema.json")
        return is_file(join(root, "crates/vek-runtime/manifest.schema.json"));
    if (target == "install.sh" || target == "install.ps1") return is_file(join(root, target));
    return is_file(join(root, "docs-site/src", target));
}

void check_llms_links(Ctx& ctx) {
    std::string root = ctx.repo_root();
    auto index = read_regular_text(join(root, "docs-site/llms.txt"));
    if (!index) stop_with("docs-site/llms.txt (the curated index)", index.error().debug());
    std::vector<std::string> dead;
    for (std::string& target : llms_local_targets(*index))
        if (!llms_link_resolves(root, target)) dead.push_back(std::move(target));
    if (dead.empty()) return;
    write_line(ctx.err, "quarn check: dead links in docs-site/llms.txt: " + debug_list(dead));
    exit_with(ExitCode::Failure);
}

}  // namespace quarn

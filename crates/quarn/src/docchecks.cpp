#include "quarn/src/docchecks.hpp"

#include <algorithm>
#include <optional>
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
    std::vector<ByteRange> spans = find_tracker_codes(text);
    std::vector<Leak> leaks;
    leaks.reserve(spans.size());
    // The spans come in text order within each form, so the line count runs on from one span to the
    // next and starts again from the top only where a form begins: no table of line starts.
    size_t counted_to = 0, line = 1;
    for (const ByteRange& span : spans) {
        if (span.start < counted_to) counted_to = 0, line = 1;
        line += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                               text.begin() + static_cast<std::ptrdiff_t>(span.start), '\n'));
        counted_to = span.start;
        leaks.push_back({line, text.substr(span.start, span.end - span.start)});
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
        ctx.err
            << "quarn check: internal tracker/decision codes leaked into public generated documentation (" +
                   std::string(rel) + "). Rewrite the source doc-comments in plain language:\n";
        // A line at a time: chained codes each show their text to the chain's end, so the report can
        // be far longer than the document.
        for (const Leak& l : leaks)
            ctx.err << "  " + std::string(rel) + ":" + std::to_string(l.line) + ": " + std::string(l.code) +
                           "\n";
        // Out before the next document is read: a stop there comes after this report.
        ctx.err << std::flush;
    }
    if (leaked) exit_with(ExitCode::Failure);
}

std::vector<std::string_view> llms_local_targets(std::string_view index) {
    std::vector<std::string_view> out;
    for_each_link_target(index, [&](std::string_view target) {
        if (target.starts_with("http://") || target.starts_with("https://")) return;
        target.remove_prefix(std::min(target.find_first_not_of('/'), target.size()));
        out.push_back(target);
    });
    return out;
}

bool llms_link_resolves(const std::string& root, std::string_view target) {
    if (target == "llms-full.txt") return llms_full_has_text(root);
    if (target == "manifest.schema.json")
        return is_file(join(root, "crates/vek-runtime/manifest.schema.json"));
    if (target == "install.sh" || target == "install.ps1") return is_file(join(root, target));
    return is_file(join(root, "docs-site/src", target));
}

void check_llms_links(Ctx& ctx) {
    std::string root = ctx.repo_root();
    auto index = read_regular_text(join(root, "docs-site/llms.txt"));
    if (!index) stop_with("docs-site/llms.txt (the curated index)", index.error().debug());
    std::vector<std::string_view> dead;
    // However many links name llms-full.txt, its pages are read once.
    std::optional<bool> full;
    for (std::string_view target : llms_local_targets(*index)) {
        if (target == "llms-full.txt" && !full) full = llms_link_resolves(root, target);
        bool resolves = target == "llms-full.txt" ? *full : llms_link_resolves(root, target);
        if (!resolves) dead.push_back(target);
    }
    if (dead.empty()) return;
    write_line(ctx.err, "quarn check: dead links in docs-site/llms.txt: " + debug_list(dead));
    exit_with(ExitCode::Failure);
}

}  // namespace quarn

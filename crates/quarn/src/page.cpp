/*
 * Shared helpers for generated documentation pages. They normalise line ends, check that a page's
 * folder stays inside the work tree, and gate each page: it is either written or compared with the
 * checked-in copy. In write mode, a folder outside the tree stops the process, while a failed
 * write comes back as an Err. In compare mode, every failure comes back as an Err.
 */
#include "quarn/src/page.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "vek-store/src/atomic.hpp"

namespace quarn {

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    // The next search starts after the whole match, so matches never overlap. For example,
    // replace_all("aaa", "aa", "b") gives "ba".
    for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(s, pos, hit - pos);
        out += to;
    }
    // Whatever follows the last match is copied unchanged, or the whole text when there was no
    // match.
    out.append(s, pos);
    return out;
}

std::string crlf_to_lf(std::string_view s) {
    // A lone CR is kept, so "a\rb" comes back unchanged.
    return replace_all(s, "\r\n", "\n");
}

void stop_unless_inside(const std::string& root, std::string_view rel) {
    const std::string full = join(root, rel);
    // A path with no parent falls back to checking the root itself.
    auto inside = stays_inside(root, parent(full).value_or(root));
    if (!inside) stop_with(std::string(rel), inside.error().display());
    if (!*inside) stop(std::string(rel) + ": its folder leads outside the work tree");
}

GenResult<Unit> gate_page(Ctx& ctx, const std::string& root, std::string_view rel,
                          std::string_view drifted_from, const std::string& rendered, GenMode mode) {
    std::string full = join(root, rel);
    switch (mode) {
        case GenMode::Write: {
            // Replaced, never written through: a link committed or planted at the page's name must
            // not carry the page to wherever it points, nor a linked folder on its way.
            stop_unless_inside(root, rel);
            auto w = write_atomic_text(full, rendered);
            if (!w) return Err{"quarn gen: write " + std::string(rel) + ": " + w.error().display()};
            ctx.err << "quarn gen: wrote " << full << '\n' << std::flush;
            return Unit{};
        }
        case GenMode::Compare: {
            auto r = read_regular_text(full);
            if (!r)
                return Err{"quarn check: read checked-in " + std::string(rel) + ": " + r.error().display() +
                           " (run `cargo run -p quarn -- gen`)"};
            // Only the checked-in text is normalised; `rendered` is compared exactly as given.
            if (crlf_to_lf(*r) == rendered) return Unit{};
            return Err{"quarn check: " + std::string(rel) + " drifted from " + std::string(drifted_from) +
                       " — run `cargo run -p quarn -- gen` and commit"};
        }
    }
    return Unit{};
}

}  // namespace quarn

/*
 * Builds the workspace model and holds the byte scanners that read sources and CI text.
 * git_toplevel, cargo_bin_model and git_ls_files each run one child process and stop the program
 * on failure; load_workspace calls them in that order because the other two need the top level.
 * bin_model_from_metadata turns cargo's JSON into two maps, bin to declaring package and package
 * to folder relative to the top, and PackageFolders indexes the second by folder for owner
 * lookups. consumer_sites and declared_prebuilds scan text with the shared helpers at the end, and
 * blank_line_comments empties `//` lines without moving line numbers.
 */
#include "quarn/src/workspace_model.hpp"

#include <algorithm>
#include <iterator>
#include <set>

#include "base/git.hpp"
#include "base/io.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "json/src/document.hpp"
#include "quarn/src/cargo_metadata.hpp"

namespace quarn {

namespace {

// Stops with `message` when the member is missing or is not a string, so callers get a std::string
// without further checks.
std::string string_member_or_stop(const json::Node& object, std::string_view member, const char* message) {
    const json::Node* v = object.find(member);
    const auto s = v ? v->as_string() : std::nullopt;
    if (!s) stop(message);
    return std::string(*s);
}

// The ASCII blanks are space, tab, LF, FF and CR; vertical tab is not among them.
bool is_ascii_ws(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The hyphen counts as a name byte, so a bin such as `quarn-cli` is read whole.
bool is_ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// An opener, optional whitespace, '"', a name and then `close`: the name and the bytes consumed
// (the closing byte included).
std::optional<std::pair<std::string_view, size_t>> quoted_name_after(std::string_view rest,
                                                                     std::string_view opener, char close) {
    // E.g. rest `sibling_bin( "tool")` with opener `sibling_bin(`: at goes to 12, then 13 after
    // the blank, 14 past the quote and 18 after `tool`. The byte there is the closing quote,
    // giving ("tool", 19).
    if (!rest.starts_with(opener)) return std::nullopt;
    size_t at = opener.size();
    at += leading_ws_len(rest.substr(at));
    if (at >= rest.size() || rest[at] != '"') return std::nullopt;
    ++at;
    auto ident = leading_ident(rest.substr(at));
    if (!ident) return std::nullopt;
    at += ident->second;
    if (at >= rest.size() || rest[at] != close) return std::nullopt;
    return std::pair{ident->first, at + 1};
}

// The first place of `needle` at or after `from`; npos when none.
size_t find_from(std::string_view text, std::string_view needle, size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    return text.find(needle, from);
}

}  // namespace

std::string_view site_kind_name(SiteKind kind) {
    switch (kind) {
        case SiteKind::Integration:
            return "integration";
        case SiteKind::Unit:
            return "unit";
        case SiteKind::Other:
            return "other";
    }
    // Reached only for a value outside the three enumerators.
    return "other";
}

std::string git_toplevel(const Env& env, const std::optional<std::string>& cwd) {
    auto out = git(env, GitCall({"rev-parse", "--show-toplevel"}).dir(cwd));
    // A git that could not be started is told apart from one that ran and failed; only the latter
    // is reported as being outside a work tree.
    if (!out && out.error().kind == GitError::Kind::NotStarted)
        stop_with("run git rev-parse --show-toplevel", os_error_text(out.error().start_errno));
    if (!out) stop("not inside a git work tree");
    // git prints the path followed by a line feed; trim removes it.
    return std::string(trim(lossy_utf8(*out)));
}

BinModel bin_model_from_metadata(std::string_view metadata, std::string_view top) {
    auto doc = json::parse_document(metadata);
    if (!doc) stop_with("parse cargo metadata JSON", doc.error().display());
    // The slash makes the prefix match whole folder names: top `/repo` turns `/repo/crates/x` into
    // `crates/x` but leaves `/repo2/x` alone.
    const std::string root_prefix = forward_slashes(top) + "/";
    BinModel model;
    for (const json::Node& package : array_or_empty(doc->root().find("packages"))) {
        const std::string name = string_member_or_stop(package, "name", "package name");
        std::string manifest =
            forward_slashes(string_member_or_stop(package, "manifest_path", "manifest_path"));
        size_t slash = manifest.rfind('/');
        // Worked: manifest `C:\repo\crates\quarn\Cargo.toml` under top `C:\repo` becomes
        // `C:/repo/crates/quarn` and then `crates/quarn`; a folder not below the top keeps its
        // full path.
        std::string folder = slash == std::string::npos ? manifest : manifest.substr(0, slash);
        if (folder.starts_with(root_prefix)) folder.erase(0, root_prefix.size());
        // This is an assignment, so a repeated package name, or below a repeated bin name, keeps
        // the last one read.
        model.package_dir[name] = std::move(folder);
        for (const json::Node& target : array_or_empty(package.find("targets"))) {
            if (!target_is_bin(target)) continue;
            model.bin_owner[string_member_or_stop(target, "name", "target name")] = name;
        }
    }
    return model;
}

BinModel cargo_bin_model(const Env& env, const std::string& top) {
    Outcome o = run_cargo_metadata(env, "cargo", top);
    if (!o.started()) stop_with("run cargo metadata", o.start_error().display());
    if (!o.success()) stop(cargo_metadata_failed(o));
    return bin_model_from_metadata(o.out, top);
}

std::vector<std::string> split_nul_paths(std::string_view out) {
    std::vector<std::string> paths;
    // "a NUL b NUL" gives a and b: the final NUL empties `out` and ends the loop without an empty
    // path. Two NULs in a row give an empty path between them, and output without a final NUL
    // still yields its last path through the npos break.
    while (!out.empty()) {
        size_t nul = out.find('\0');
        paths.emplace_back(out.substr(0, nul));
        if (nul == std::string_view::npos) break;
        out.remove_prefix(nul + 1);
    }
    return paths;
}

std::vector<std::string> git_ls_files(const Env& env, const std::string& top) {
    // -z: paths arrive as they are. The default listing quotes any path with a quote, a backslash,
    // a control byte or a non-ASCII byte, and such a file would then be read under a wrong name.
    auto out = git(env, GitCall({"ls-files", "-z"}).dir(top));
    if (!out && out.error().kind == GitError::Kind::NotStarted)
        stop_with("run git ls-files", os_error_text(out.error().start_errno));
    if (!out) stop("git ls-files failed");
    return split_nul_paths(*out);
}

Workspace load_workspace(const Env& env) {
    Workspace ws;
    ws.top = git_toplevel(env);
    ws.model = cargo_bin_model(env, ws.top);
    ws.files = git_ls_files(env, ws.top);
    return ws;
}

std::string read_lossy(const std::string& path) {
    auto bytes = read_regular_file(path);
    // An unreadable file and an empty file give the same empty text.
    if (!bytes) return {};
    // Valid UTF-8 is moved out unchanged; only other bytes go through lossy_utf8.
    if (is_utf8(*bytes)) return std::move(*bytes);
    return lossy_utf8(*bytes);
}

std::string blank_line_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool first = true;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // "\r\n" becomes "\n": a CR that ends a line goes with it.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // After the first line, a line feed is written before each line, so the output has as many
        // line feeds as the input: "a\n// x\nb" becomes "a\n\nb".
        if (!first) out += '\n';
        first = false;
        // Only whole-line comments, `///` doc lines included, are emptied; a `//` after code on
        // the same line stays.
        if (!trim_start(line).starts_with("//")) out += line;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::vector<ConsumerSite> consumer_sites(std::string_view text) {
    static constexpr std::string_view kExe = "CARGO_BIN_EXE_";
    static constexpr std::string_view kPatterns[] = {kExe, "sibling_bin(", "fixture_bin(", "format!("};
    // The scan looks at every byte in order; only the places where a pattern begins can record a
    // site, so it jumps from one such place to the next (find) and counts the line feeds between.
    size_t next[std::size(kPatterns)];
    // next[k] holds where pattern k is next found at or after p, or npos.
    for (size_t k = 0; k < std::size(kPatterns); ++k) next[k] = find_from(text, kPatterns[k], 0);
    std::vector<ConsumerSite> sites;
    size_t p = 0, line = 1;
    while (true) {
        for (size_t k = 0; k < std::size(kPatterns); ++k)
            if (next[k] < p) next[k] = find_from(text, kPatterns[k], p);
        // npos is the largest size_t, so any real occurrence wins the minimum.
        size_t at = *std::min_element(std::begin(next), std::end(next));
        if (at == std::string_view::npos) break;
        // The line number advances by the line feeds skipped over, so it names the line where the
        // pattern starts.
        line += count_newlines(text.substr(p, at - p));
        p = at;
        std::string_view rest = text.substr(p);
        if (rest.starts_with(kExe)) {
            // E.g. `env!("CARGO_BIN_EXE_quarn-cli")` records quarn-cli; a name holds no line feed,
            // so line needs no update in this branch.
            if (auto ident = leading_ident(rest.substr(kExe.size()))) {
                sites.push_back({line, std::string(ident->first)});
                p += kExe.size() + ident->second;
                continue;
            }
        }
        auto match = quoted_name_after(rest, "sibling_bin(", '"');
        if (!match) match = quoted_name_after(rest, "fixture_bin(", '"');
        if (!match) match = quoted_name_after(rest, "format!(", '{');
        if (match) {
            sites.push_back({line, std::string(match->first)});
            // The consumed bytes may hold line feeds among the blanks after the opener; counting
            // them keeps line right for the next site.
            line += count_newlines(rest.substr(0, match->second));
            p += match->second;
            continue;
        }
        // No form matched here, e.g. `format!("{}"` whose name is empty, so the scan moves on one
        // byte; the now-stale next entry is searched again from p.
        ++p;
    }
    return sites;
}

std::vector<std::string> declared_prebuilds(std::string_view text) {
    static constexpr std::string_view kBuild = "cargo build";
    std::vector<std::string> bins;
    std::set<std::string_view> seen;  // views into `text`
    size_t p = 0;
    while (p < text.size()) {
        // After each `cargo build` the flags must come in this order, each set apart by blanks:
        // `cargo build -p quarn --bin quarn-cli` gives quarn-cli, while `--bin` before `-p`, or
        // `-p=quarn`, gives nothing.
        size_t found = text.find(kBuild, p);
        if (found == std::string_view::npos) break;
        // p moves past `cargo build` first, so a failed match still lets the search go on from
        // there.
        p = found + kBuild.size();
        std::string_view after = text.substr(p);
        auto v = after_flag(after, "-p");
        if (!v) continue;
        auto package = leading_ident(*v);
        if (!package) continue;
        auto w = after_flag(v->substr(package->second), "--bin");
        if (!w) continue;
        auto bin = leading_ident(*w);
        if (!bin) continue;
        // The set holds views into `text`, which outlives the loop, so each bin is kept once, in
        // first-seen order.
        if (seen.insert(bin->first).second) bins.emplace_back(bin->first);
        // w->data() - after.data() is where the bin name starts inside `after`; adding its length
        // moves p past the whole command.
        p += static_cast<size_t>(w->data() - after.data()) + bin->second;
    }
    return bins;
}

std::optional<std::string> owning_package(std::string_view path, const PackageDirs& package_dir) {
    // The index is built anew on each call, so its cost grows with the package count;
    // PackageFolders serves repeated lookups.
    return PackageFolders(package_dir).owner_of(path);
}

PackageFolders::PackageFolders(const PackageDirs& package_dir) {
    // In name order, so that of two packages in one folder the earlier name stays.
    for (const auto& [name, folder] : package_dir) package_by_folder_.emplace(folder, name);
}

std::optional<std::string> PackageFolders::owner_of(std::string_view path) const {
    // A folder holds the path when the path continues it with "/": the text before each "/",
    // from the last one back, names the deepest candidate first.
    for (size_t slash = path.rfind('/'); slash != std::string_view::npos;
         slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1)) {
        auto found = package_by_folder_.find(path.substr(0, slash));
        if (found != package_by_folder_.end()) return std::string(found->second);
    }
    return std::nullopt;
}

SiteKind site_kind(std::string_view path) {
    std::string_view rest = path;
    while (true) {
        size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        // Any path piece equal to `tests` or `benches` decides, wherever it sits:
        // `crates/x/tests/a.rs` and `tests/a.rs` are both integration code.
        if (piece == "tests" || piece == "benches") return SiteKind::Integration;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Otherwise a `/src/` anywhere makes unit code, e.g. `crates/x/src/lib.rs`.
    if (path.find("/src/") != std::string_view::npos) return SiteKind::Unit;
    return SiteKind::Other;
}

size_t leading_ws_len(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && is_ascii_ws(s[n])) ++n;
    return n;
}

std::optional<std::pair<std::string_view, size_t>> leading_ident(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && is_ident_byte(s[n])) ++n;
    if (n == 0) return std::nullopt;
    return std::pair{s.substr(0, n), n};
}

size_t skip_blanks(std::string_view s) {
    size_t i = 0;
    while (true) {
        size_t n = leading_ws_len(s.substr(i));
        i += n;
        // A backslash right before LF or CR is a shell line continuation. It is stepped over and
        // the break is then eaten as whitespace, so `cargo build \` with ` -p x` on the next line
        // still reads as one command. The i + 1 test keeps s[i + 1] in range.
        if (i + 1 < s.size() && s[i] == '\\' && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
            i += 1;
            continue;
        }
        // The loop ends only after a pass that found no whitespace, so blanks after a continuation
        // are taken too.
        if (n == 0) return i;
    }
}

std::optional<std::string_view> after_flag(std::string_view s, std::string_view flag) {
    size_t b = skip_blanks(s);
    // At least one blank is needed before the flag and after it, so `-pquarn` and `build-p` are
    // refused.
    if (b == 0) return std::nullopt;
    std::string_view rest = s.substr(b);
    if (!rest.starts_with(flag)) return std::nullopt;
    rest.remove_prefix(flag.size());
    size_t c = skip_blanks(rest);
    if (c == 0) return std::nullopt;
    return rest.substr(c);
}

size_t count_newlines(std::string_view s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

std::string forward_slashes(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace quarn

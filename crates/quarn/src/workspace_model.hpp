// The workspace's bin-consumer model, shared by binedge-check and perjob-map: which package declares
// each bin target and where each package lives (from cargo), the tracked files (from git), the places
// in Rust sources that run a bin target (consumer sites), the bins that CI files build explicitly
// (declared prebuilds), and which package and kind of code a file is.
//
// Every scanner works on bytes, so no input can split a character. Nothing is cached: each call
// runs its processes and reads its files afresh.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"

namespace quarn {

enum class SiteKind { Integration, Unit, Other };
// "integration", "unit", "other".
std::string_view site_kind_name(SiteKind kind);

// A place in a source that runs a bin target: the line it begins on (from 1) and the bin's name.
struct ConsumerSite {
    size_t line = 0;
    std::string name;
    bool operator==(const ConsumerSite&) const = default;
};

// One consumer site resolved against the model.
struct BinSite {
    std::string file;                     // repository path of the consuming source, as shown
    std::string bin;                      // the consumed bin target
    std::string owner;                    // the package that declares `bin`
    std::optional<std::string> consumer;  // the package that owns `file`, if any
    size_t line = 0;
    SiteKind kind = SiteKind::Other;
    bool operator==(const BinSite&) const = default;
};

// std::map over std::string orders by unsigned bytes.
using BinOwners = std::map<std::string, std::string>;    // bin target -> declaring package
using PackageDirs = std::map<std::string, std::string>;  // package -> folder below the top level

struct BinModel {
    BinOwners bin_owner;
    PackageDirs package_dir;
};

// What both audits read before they look at any file.
struct Workspace {
    std::string top;
    BinModel model;
    // Tracked repository paths, in git's order, as their bytes: a name that is not UTF-8 is read
    // under its real name and decoded (lossily) only where it is shown.
    std::vector<std::string> files;
};

// The work tree's top level as git names it from `cwd` (the process's current folder when none).
// Stops (101): "run git rev-parse --show-toplevel: {err}", "not inside a git work tree".
std::string git_toplevel(const Env& env, const std::optional<std::string>& cwd = std::nullopt);

// Runs `cargo metadata --no-deps --format-version 1` (cargo from PATH) in `top` and reads its output.
// Stops (101): "run cargo metadata: {err}", "cargo metadata failed: {stderr}", and those of
// bin_model_from_metadata.
BinModel cargo_bin_model(const Env& env, const std::string& top);

// The maps from cargo's metadata output. Stops (101): "parse cargo metadata JSON: {error}",
// "package name", "manifest_path", "target name".
BinModel bin_model_from_metadata(std::string_view metadata, std::string_view top);

// `git ls-files -z` in `top`, split at NUL, each path as its bytes.
// Stops (101): "run git ls-files: {err}", "git ls-files failed".
std::vector<std::string> git_ls_files(const Env& env, const std::string& top);
// The paths of NUL-terminated `git ls-files -z` output, as their bytes.
std::vector<std::string> split_nul_paths(std::string_view out);

// The top level, the model and the tracked files: three child processes, one after the other.
Workspace load_workspace(const Env& env);

// The whole file decoded lossily; the empty text when it cannot be read (never blocks on a FIFO).
std::string read_lossy(const std::string& path);

// Lines whose text starts with "//" after leading whitespace become empty; the line count stays.
std::string blank_line_comments(std::string_view text);

// Every consumer site in text order (names not checked against any model).
std::vector<ConsumerSite> consumer_sites(std::string_view text);

// The bins of explicit `cargo build -p <package> --bin <bin>` commands, each once, first-seen order.
std::vector<std::string> declared_prebuilds(std::string_view text);

// The package whose folder holds `path` (the deepest one; ties keep the earlier name).
std::optional<std::string> owning_package(std::string_view path, const PackageDirs& package_dir);

// owning_package for many paths: the folders are indexed once, so a lookup costs the path's own
// folders, not one comparison per package of the workspace. Borrows `package_dir`.
class PackageFolders {
  public:
    explicit PackageFolders(const PackageDirs& package_dir);
    std::optional<std::string> owner_of(std::string_view path) const;

  private:
    std::map<std::string_view, std::string_view> package_by_folder_;
};

SiteKind site_kind(std::string_view path);

// Byte scanners; each looks at the start of its input.
size_t leading_ws_len(std::string_view s);
std::optional<std::pair<std::string_view, size_t>> leading_ident(std::string_view s);
size_t skip_blanks(std::string_view s);
std::optional<std::string_view> after_flag(std::string_view s, std::string_view flag);
size_t count_newlines(std::string_view s);
std::string forward_slashes(std::string_view s);

}  // namespace quarn

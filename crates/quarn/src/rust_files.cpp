/*
 * Collects .rs paths under a folder by walking the tree with the named folders skipped.
 */
#include "quarn/src/rust_files.hpp"

#include "base/io.hpp"
#include "base/path.hpp"

namespace quarn {

std::vector<std::string> rust_file_paths(const std::string& folder, const std::vector<std::string>& skip) {
    std::vector<std::string> out;
    WalkOptions opts;
    opts.skip_folders = skip;
    (void)walk_tree(folder, opts, [&](const WalkEntry& e) {
        // Only the extension is tested, so an entry of any kind counts.
        if (extension(e.rel) == "rs") out.push_back(e.path);
    });
    return out;
}

}  // namespace quarn

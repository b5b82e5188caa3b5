// Finding the Rust sources of a tree.
#pragma once

#include <string>
#include <vector>

namespace quarn {

// Paths (`folder` joined with the walked names) of every entry named *.rs below `folder`, of
// whatever kind, in walk order: name bytes, folder by folder, links to folders not entered. Folders
// named in `skip` are left out; a folder that cannot be listed contributes nothing.
std::vector<std::string> rust_file_paths(const std::string& folder,
                                         const std::vector<std::string>& skip = {});

}  // namespace quarn

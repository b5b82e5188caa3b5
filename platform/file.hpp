// Files and folders by name, beyond base/io.hpp's whole-file functions: metadata, exclusive
// creation, flushing, renaming and linking, and the size of a folder tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/io.hpp"
#include "base/unique_fd.hpp"

namespace quarn::platform {

// What a path names, by its metadata.
struct PathInfo {
    NodeKind kind;
    uint64_t size;
};

// The metadata of what `path` names, a link followed.
IoResult<PathInfo> stat_path(const std::string& path);
// The metadata of the entry `path` itself (a link is not followed).
IoResult<PathInfo> lstat_path(const std::string& path);
// The target text of the link at `path`; none when it is not a link or cannot be read.
std::optional<std::string> read_link(const std::string& path);

// Creates the folder `path` (its parent must exist) as this user's, mode exactly 0700 whatever the
// umask. The creation must be the one that makes the name: an existing entry is EEXIST, and the
// mode is set through the new folder opened without following a link.
IoResult<Unit> create_private_dir(const std::string& path);

// Creates `path` for writing; it must not exist yet (EEXIST), and a link there is never followed.
// `mode` is given to the creation, so the umask applies.
IoResult<UniqueFd> create_new_file(const std::string& path, uint32_t mode);
// Flushes the file's contents to the storage (fsync).
IoResult<Unit> sync_file(const UniqueFd& fd);
// Closes `fd`, reporting an error the close reveals (a delayed write failure).
IoResult<Unit> close_file(UniqueFd fd);
// Renames `from` to `to`, replacing what `to` names in one step.
IoResult<Unit> rename_path(const std::string& from, const std::string& to);
// Whether a failed rename_path is one that another process holding either file causes and that
// passes by itself (a scanner or indexer that has the file open).
bool is_transient_rename_error(const IoErr& e);
// Gives the file `existing` the name `name` too; anything at `name`, a dangling link included, is
// EEXIST.
IoResult<Unit> link_path(const std::string& existing, const std::string& name);

}  // namespace quarn::platform

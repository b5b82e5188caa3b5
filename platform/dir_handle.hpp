// Folders held open by handle, for work that must stay inside one folder tree whatever is renamed,
// linked or mounted under it while it runs: every step down opens a single name and never follows
// a link, and nothing is ever looked up again by a path from the top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "platform/file.hpp"

namespace quarn::platform {

// Which file or folder an entry is, whatever name it has now: the device and inode (on Windows
// the volume's serial number and the file's id on it).
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// An entry's own metadata (a link is not followed).
struct NodeInfo {
    NodeKind kind;
    uint64_t size;
    uint64_t device;
    uint64_t inode;
    uint64_t links;     // hard links to the same file
    uint64_t mount_id;  // the mount the entry is reached on: a mount point shows the mounted one

    FileIdentity identity() const { return {device, inode}; }
};

// One entry of a listing with what the system tells along with it, so that a walk over a big tree
// asks nothing more of its files: a folder's or a link's fields beyond its kind are 0, and `links`
// is 0 where the listing does not tell it (Windows), which a caller must read as "maybe shared".
struct DirEntryInfo {
    std::string name;
    NodeKind kind;
    uint64_t size;
    uint64_t device;
    uint64_t inode;
    uint64_t links;
};

class DirHandle {
  public:
    // The folder at `path`; a link there is followed, since the caller named it.
    static IoResult<DirHandle> open(const std::string& path);

    // The folder `name` directly inside this one. A link there fails (ELOOP), so does anything
    // that is not a folder (ENOTDIR).
    IoResult<DirHandle> open_dir(const std::string& name) const;
    IoResult<NodeInfo> stat(const std::string& name) const;
    // This folder's own metadata.
    IoResult<NodeInfo> stat_self() const;
    // The file `name` directly inside this folder, opened for reading as open_data_file opens one
    // by path: without blocking, regular files only, a link at the name followed.
    IoResult<UniqueFd> open_data_file(const std::string& name) const;
    // The names inside, without "." and "..", in no particular order.
    IoResult<std::vector<std::string>> names() const;
    // The entries inside, as names() lists them; one that goes while it is listed is left out.
    IoResult<std::vector<DirEntryInfo>> entries() const;
    // Removes a non-folder entry, or an empty folder.
    IoResult<Unit> remove_file(const std::string& name) const;
    IoResult<Unit> remove_empty_dir(const std::string& name) const;

  private:
    explicit DirHandle(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace quarn::platform

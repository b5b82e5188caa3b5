// What the Windows file facilities share: an owned handle, the metadata of an open file, and the
// listing of an open folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/io.hpp"
#include "platform/file.hpp"
#include "platform/windows/base/wide.hpp"

namespace quarn::win {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The error for a reparse point met where none may be followed.
inline IoErr reparse_point_refused() {
    return IoErr::os(ERROR_CANT_RESOLVE_FILENAME);
}

// Opens `path` for its metadata only; `follow` false opens a reparse point itself.
IoResult<Handle> open_for_metadata(const std::string& path, bool follow);

// An open file's metadata, as the system keeps it.
struct FileMeta {
    DWORD attributes;
    uint64_t size;
    uint64_t volume;  // the volume's serial number
    uint64_t index;   // the file's number on its volume
    uint64_t links;
};
IoResult<FileMeta> meta_of(HANDLE h);

// A reparse point (a junction, a symbolic link, a mount point) is a link: never followed by a walk.
inline bool is_reparse(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
platform::NodeKind kind_of(DWORD attributes);

// One entry of a folder listing.
struct DirEntry {
    std::wstring name;
    DWORD attributes;
    uint64_t size;
    uint64_t index;  // as FileMeta::index
};
// Hands every entry of the open folder `dir` but "." and ".." to `each`, from the start of the
// folder whatever was listed through the handle before.
IoResult<Unit> list_dir(HANDLE dir, const std::function<void(const DirEntry&)>& each);

}  // namespace quarn::win

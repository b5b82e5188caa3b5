// What every Windows file facility shares, in base's own half and in platform's: the sharing mode
// of an open, what a link is, an open entry's metadata, owner and final path, the listing of an
// open folder, and the delete of an open entry. One definition each, so that no two facilities
// can disagree on what a link is or whose a file is.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/io.hpp"
#include "platform/windows/base/wide.hpp"

namespace quarn::win {

// Opens share everything: no reader, writer, rename or delete of another program is blocked by us.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW over a program path (win::wide_path); `flags` are its flags and attributes.
IoResult<Handle> open_path(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags);
// Opens `path` for its metadata only; `follow` false opens a reparse point itself.
IoResult<Handle> open_for_metadata(const std::string& path, bool follow);

// Whether an entry is a link: a reparse point whose tag is a name surrogate (a symbolic link, a
// junction). Every check that must not follow or enter a link asks this; other reparse points
// (deduplicated files, cloud placeholders) stand for the files and folders they hold.
inline bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}
// The reparse tag of the entry open as `h`, whose attributes are `attributes`; 0 for an entry that
// is no reparse point.
IoResult<DWORD> reparse_tag_of(HANDLE h, DWORD attributes);
// The error for a link met where none may be followed.
inline IoErr reparse_point_refused() {
    return IoErr::os(ERROR_CANT_RESOLVE_FILENAME);
}

// An open entry's metadata, as the system keeps it.
struct FileMeta {
    DWORD attributes;
    uint64_t size;
    uint64_t volume;  // the volume's serial number
    uint64_t index;   // the file's number on its volume
    uint64_t links;
    DWORD reparse_tag;  // 0 unless it is a reparse point
    bool is_folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};
IoResult<FileMeta> meta_of(HANDLE h);
// meta_of for an entry opened without following a link: a link is refused
// (reparse_point_refused), so what it points to is never looked at.
IoResult<FileMeta> meta_unless_link(HANDLE h);

// The kind of an entry: a link as is_link decides, else by its attributes.
NodeKind kind_of(DWORD attributes, DWORD reparse_tag);

// One entry of a folder listing.
struct DirEntry {
    std::wstring name;
    DWORD attributes;
    DWORD reparse_tag;  // as FileMeta::reparse_tag
    uint64_t size;
    uint64_t index;  // as FileMeta::index
};
// Hands every entry of the open folder `dir` but "." and ".." to `each`, from the start of the
// folder whatever was listed through the handle before. The names are read through the handle, so
// they are this folder's whatever its name now leads to.
IoResult<Unit> list_dir(HANDLE dir, const std::function<void(const DirEntry&)>& each);

// Whether the entry open as `h` (with READ_CONTROL access) belongs to this process's user, or to
// the owner the process gives what it creates (an elevated administrator's files belong to the
// Administrators group, not to the user).
IoResult<bool> owned_by_current_user(HANDLE h);

// The path of the entry open as `h` in its "\\?\" form, in a buffer as large as the call asks for.
IoResult<std::wstring> final_path(HANDLE h);

// Marks the entry open as `h` (with DELETE and FILE_WRITE_ATTRIBUTES access; `attributes` are its
// own) for deletion when its last handle closes, the entry itself, a reparse point included. A
// read-only file is made writable first, as a plain delete would refuse it. 0, or the error code.
DWORD delete_open(HANDLE h, DWORD attributes);

}  // namespace quarn::win

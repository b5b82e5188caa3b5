// What the Windows file facilities share: an owned handle, the metadata of an open file, the
// listing of an open folder, opens relative to it, and the rename that replaces a file.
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
// Opens `name`, one entry of the folder open as `dir`, by that handle alone (NtCreateFile relative
// to it); a reparse point at the name is opened itself unless `follow`. `options` are NtCreateFile's.
IoResult<Handle> open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options,
                               bool follow = false);

// An open file's metadata, as the system keeps it.
struct FileMeta {
    DWORD attributes;
    uint64_t size;
    uint64_t volume;  // the volume's serial number
    uint64_t index;   // the file's number on its volume
    uint64_t links;
    DWORD reparse_tag;  // 0 unless it is a reparse point
};
IoResult<FileMeta> meta_of(HANDLE h);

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
// folder whatever was listed through the handle before.
IoResult<Unit> list_dir(HANDLE dir, const std::function<void(const DirEntry&)>& each);

// The two calls that rename a file over another, each giving 0 or the system's error code: the
// POSIX-semantics rename through a handle (FileRenameInfoEx), which a reader that shares delete
// does not block, and MoveFileExW.
struct RenameCalls {
    std::function<DWORD(const std::wstring& from, const std::wstring& to)> posix;
    std::function<DWORD(const std::wstring& from, const std::wstring& to)> move;
};
extern const RenameCalls kSystemRename;
// Renames `from` over `to` with the POSIX call, or with MoveFileExW when the system refuses that
// class of call. 0, or the error code of the call that answered.
DWORD rename_replacing(const std::wstring& from, const std::wstring& to, const RenameCalls& calls);

}  // namespace quarn::win

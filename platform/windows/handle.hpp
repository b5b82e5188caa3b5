// What the Windows file facilities of platform share beyond base's (platform/windows/base/fs.hpp):
// opens relative to an open folder, and the rename that replaces a file.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/io.hpp"
#include "platform/windows/base/fs.hpp"

namespace quarn::win {

// Opens `name`, one entry of the folder open as `dir`, by that handle alone (NtCreateFile relative
// to it); a reparse point at the name is opened itself unless `follow`. `options` are NtCreateFile's.
IoResult<Handle> open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options,
                               bool follow = false);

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

/*
 * Opens entries by name relative to a folder handle through NtCreateFile, and renames with
 * replacement. rename_replacing first tries rename_posix, a rename by handle with the flags class,
 * and falls back to rename_move only when the system or file system reports that class unknown.
 * Both report a Win32 error code, 0 on success, and RenameCalls lets another pair stand in for
 * kSystemRename.
 */
#include "platform/windows/handle.hpp"

#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/windows/base/wide.hpp"

namespace quarn::win {

IoResult<Handle> open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options,
                               bool follow) {
    // A copy, because UNICODE_STRING takes a writable buffer; its Length counts bytes, not units.
    std::wstring w = name;
    UNICODE_STRING us{};
    us.Buffer = w.data();
    us.Length = static_cast<USHORT>(w.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    OBJECT_ATTRIBUTES oa{};
    // Giving dir as the root makes the name resolve inside that folder only.
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    NTSTATUS st = NtCreateFile(
        &h, access, &oa, &io, nullptr, 0, kShareAll, FILE_OPEN,
        options | (follow ? 0 : FILE_OPEN_REPARSE_POINT) | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // A negative NTSTATUS is a failure, turned into the matching Win32 code.
    if (st < 0) return Err{IoErr::os(static_cast<int>(RtlNtStatusToDosError(st)))};
    return Handle(h);
}

namespace {

// Newer than the headers: the rename class that takes flags, and its flags.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

DWORD rename_posix(const std::wstring& from, const std::wstring& to) {
    // DELETE access is what a rename by handle needs; the reparse flag renames a link itself, not
    // its target.
    Handle h(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return GetLastError();
    // FILE_RENAME_INFO, whose first field holds the flags in this class, then the new name.
    size_t name_bytes = to.size() * sizeof(wchar_t);
    // uint64_t elements keep the struct 8-byte aligned, rounded up to whole elements to hold the
    // name after the header.
    std::vector<uint64_t> buf((sizeof(FILE_RENAME_INFO) + name_bytes + 7) / 8);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    // The flags are written as a DWORD at the struct's start, over the field the headers declare
    // there.
    std::memcpy(info, &flags, sizeof flags);
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, to.data(), name_bytes);
    if (!SetFileInformationByHandle(h.get(), kFileRenameInfoEx, info, static_cast<DWORD>(buf.size() * 8)))
        return GetLastError();
    return 0;
}

DWORD rename_move(const std::wstring& from, const std::wstring& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return GetLastError();
    return 0;
}

}  // namespace

const RenameCalls kSystemRename{rename_posix, rename_move};

DWORD rename_replacing(const std::wstring& from, const std::wstring& to, const RenameCalls& calls) {
    // Success and every other error return as they are; only these four codes take the MoveFileExW
    // path.
    DWORD e = calls.posix(from, to);
    // How a system (Wine, an older Windows) or a file system (FAT) says it does not know the class.
    if (e == ERROR_INVALID_PARAMETER || e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ||
        e == ERROR_CALL_NOT_IMPLEMENTED)
        return calls.move(from, to);
    return e;
}

}  // namespace quarn::win

#include "platform/windows/handle.hpp"

#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/windows/base/wide.hpp"

namespace quarn::win {

IoResult<Handle> open_for_metadata(const std::string& path, bool follow) {
    auto w = wide_path(path);
    if (!w) return Err{w.error()};
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle h(
        CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!h) return Err{IoErr::last()};
    return h;
}

IoResult<Handle> open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG options,
                               bool follow) {
    std::wstring w = name;
    UNICODE_STRING us{};
    us.Buffer = w.data();
    us.Length = static_cast<USHORT>(w.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    OBJECT_ATTRIBUTES oa{};
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    NTSTATUS st = NtCreateFile(
        &h, access, &oa, &io, nullptr, 0, kShareAll, FILE_OPEN,
        options | (follow ? 0 : FILE_OPEN_REPARSE_POINT) | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (st < 0) return Err{IoErr::os(static_cast<int>(RtlNtStatusToDosError(st)))};
    return Handle(h);
}

IoResult<FileMeta> meta_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!GetFileInformationByHandle(h, &fi)) return Err{IoErr::last()};
    auto tag = reparse_tag_of(h, fi.dwFileAttributes);
    if (!tag) return Err{tag.error()};
    auto wide = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    return FileMeta{fi.dwFileAttributes,     wide(fi.nFileSizeHigh, fi.nFileSizeLow),
                    fi.dwVolumeSerialNumber, wide(fi.nFileIndexHigh, fi.nFileIndexLow),
                    fi.nNumberOfLinks,       *tag};
}

NodeKind kind_of(DWORD attributes, DWORD reparse_tag) {
    if (is_link(attributes, reparse_tag)) return NodeKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NodeKind::Dir;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return NodeKind::Other;
    return NodeKind::File;
}

IoResult<Unit> list_dir(HANDLE dir, const std::function<void(const DirEntry&)>& each) {
    // 64 KiB of 8-byte aligned records per call.
    std::vector<uint64_t> buf(8192);
    auto klass = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, klass, buf.data(), static_cast<DWORD>(buf.size() * 8))) {
            if (GetLastError() == ERROR_NO_MORE_FILES) return Unit{};
            return Err{IoErr::last()};
        }
        klass = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buf.data());
        for (;;) {
            const auto* rec = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring name(rec->FileName, rec->FileNameLength / sizeof(wchar_t));
            // A reparse point's record carries its tag where other entries have their EA size.
            DWORD tag = (rec->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? rec->EaSize : 0;
            if (name != L"." && name != L"..")
                each(DirEntry{std::move(name), rec->FileAttributes, tag,
                              static_cast<uint64_t>(rec->EndOfFile.QuadPart),
                              static_cast<uint64_t>(rec->FileId.QuadPart)});
            if (rec->NextEntryOffset == 0) break;
            at += rec->NextEntryOffset;
        }
    }
}

namespace {

// Newer than the headers: the rename class that takes flags, and its flags.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

DWORD rename_posix(const std::wstring& from, const std::wstring& to) {
    Handle h(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return GetLastError();
    // FILE_RENAME_INFO, whose first field holds the flags in this class, then the new name.
    size_t name_bytes = to.size() * sizeof(wchar_t);
    std::vector<uint64_t> buf((sizeof(FILE_RENAME_INFO) + name_bytes + 7) / 8);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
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
    DWORD e = calls.posix(from, to);
    // How a system (Wine, an older Windows) or a file system (FAT) says it does not know the class.
    if (e == ERROR_INVALID_PARAMETER || e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ||
        e == ERROR_CALL_NOT_IMPLEMENTED)
        return calls.move(from, to);
    return e;
}

}  // namespace quarn::win

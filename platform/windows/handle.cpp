#include "platform/windows/handle.hpp"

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

IoResult<FileMeta> meta_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!GetFileInformationByHandle(h, &fi)) return Err{IoErr::last()};
    auto wide = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    return FileMeta{fi.dwFileAttributes, wide(fi.nFileSizeHigh, fi.nFileSizeLow), fi.dwVolumeSerialNumber,
                    wide(fi.nFileIndexHigh, fi.nFileIndexLow), fi.nNumberOfLinks};
}

platform::NodeKind kind_of(DWORD attributes) {
    if (is_reparse(attributes)) return platform::NodeKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return platform::NodeKind::Dir;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return platform::NodeKind::Other;
    return platform::NodeKind::File;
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
            if (name != L"." && name != L"..")
                each(DirEntry{std::move(name), rec->FileAttributes,
                              static_cast<uint64_t>(rec->EndOfFile.QuadPart),
                              static_cast<uint64_t>(rec->FileId.QuadPart)});
            if (rec->NextEntryOffset == 0) break;
            at += rec->NextEntryOffset;
        }
    }
}

}  // namespace quarn::win

/*
 * Windows file primitives that work on open handles. open_path turns a program path into a
 * CreateFileW call. Metadata, kind, listing, ownership, final path and delete all take the handle,
 * so each answer is about the entry that was opened and not about whatever its name leads to
 * later. meta_of reads the attributes and then the reparse tag. kind_of and meta_unless_link both
 * decide links through is_link. Failures become IoErr values from GetLastError or from the
 * returned status, read right after the failing call.
 */
#include "platform/windows/base/fs.hpp"

#include <aclapi.h>
#include <winternl.h>

#include <memory>
#include <vector>

namespace quarn::win {

IoResult<Handle> open_path(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags) {
    auto w = wide_path(path);
    // A path that cannot be converted fails before any system call.
    if (!w) return Err{w.error()};
    HANDLE h = CreateFileW(w->c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Err{IoErr::last()};
    return Handle(h);
}

IoResult<Handle> open_for_metadata(const std::string& path, bool follow) {
    // Backup semantics are needed to open a folder at all; without following, the reparse point
    // itself is opened.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return open_path(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, flags);
}

IoResult<DWORD> reparse_tag_of(HANDLE h, DWORD attributes) {
    // An entry that is no reparse point gets tag 0 without another system call.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return DWORD{0};
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return Err{IoErr::last()};
    return DWORD{info.ReparseTag};
}

IoResult<FileMeta> meta_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!GetFileInformationByHandle(h, &fi)) return Err{IoErr::last()};
    auto tag = reparse_tag_of(h, fi.dwFileAttributes);
    if (!tag) return Err{tag.error()};
    // Joins two 32-bit halves: high 1 and low 5 give 4294967301.
    auto wide = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
    return FileMeta{fi.dwFileAttributes,     wide(fi.nFileSizeHigh, fi.nFileSizeLow),
                    fi.dwVolumeSerialNumber, wide(fi.nFileIndexHigh, fi.nFileIndexLow),
                    fi.nNumberOfLinks,       *tag};
}

IoResult<FileMeta> meta_unless_link(HANDLE h) {
    auto meta = meta_of(h);
    // Errors from meta_of pass through unchanged; only a successful result that is a link is
    // turned into the refusal.
    if (meta && is_link(meta->attributes, meta->reparse_tag)) return Err{reparse_point_refused()};
    return meta;
}

NodeKind kind_of(DWORD attributes, DWORD reparse_tag) {
    // The link test comes first, so a junction (reparse and directory) is a Link while a
    // non-surrogate reparse folder falls through to Dir.
    if (is_link(attributes, reparse_tag)) return NodeKind::Link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NodeKind::Dir;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return NodeKind::Other;
    return NodeKind::File;
}

IoResult<Unit> list_dir(HANDLE dir, const std::function<void(const DirEntry&)>& each) {
    // 64 KiB of 8-byte aligned records per call.
    std::vector<uint64_t> buf(8192);
    // The restart class rewinds the handle's enumeration on the first call; later calls continue
    // from where the last one stopped.
    auto klass = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, klass, buf.data(), static_cast<DWORD>(buf.size() * 8))) {
            // No more files ends the listing normally, on the first call or a later one.
            if (GetLastError() == ERROR_NO_MORE_FILES) return Unit{};
            return Err{IoErr::last()};
        }
        klass = FileIdBothDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(buf.data());
        for (;;) {
            const auto* rec = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            // FileNameLength counts bytes and the name has no NUL: 10 bytes give 5 characters.
            std::wstring name(rec->FileName, rec->FileNameLength / sizeof(wchar_t));
            // A reparse point's record carries its tag where other entries have their EA size.
            DWORD tag = (rec->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? rec->EaSize : 0;
            if (name != L"." && name != L"..")
                each(DirEntry{std::move(name), rec->FileAttributes, tag,
                              static_cast<uint64_t>(rec->EndOfFile.QuadPart),
                              static_cast<uint64_t>(rec->FileId.QuadPart)});
            // An offset of 0 marks the buffer's last record; the outer loop then asks for the next
            // batch.
            if (rec->NextEntryOffset == 0) break;
            at += rec->NextEntryOffset;
        }
    }
}

namespace {

// One record of this process's token (TokenUser, TokenOwner), in a buffer aligned for the SID
// pointer it begins with; empty when it cannot be read.
std::vector<uint64_t> token_record(HANDLE token, TOKEN_INFORMATION_CLASS klass) {
    DWORD size = 0;
    // This first call only learns the needed size, and it fails by design.
    GetTokenInformation(token, klass, nullptr, 0, &size);
    // size / 8 + 1 rounds up to whole uint64_t elements: 44 bytes give 6 elements, 48 bytes.
    std::vector<uint64_t> buf(size / 8 + 1);
    // A size of 0 means even the size query failed; an empty vector stands for any failure.
    if (size == 0 || !GetTokenInformation(token, klass, buf.data(), size, &size)) return {};
    return buf;
}

}  // namespace

IoResult<bool> owned_by_current_user(HANDLE h) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // owner points into sd, so it is only usable while free_sd holds sd.
    DWORD rc = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                               nullptr, &sd);
    if (rc != ERROR_SUCCESS) return Err{IoErr::os(static_cast<int>(rc))};
    std::unique_ptr<void, HLOCAL (*)(HLOCAL)> free_sd(sd, LocalFree);
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Err{IoErr::last()};
    Handle token(raw);
    auto user = token_record(token.get(), TokenUser);
    auto dflt = token_record(token.get(), TokenOwner);
    // The error comes from GetLastError as token_record's failing call left it.
    if (user.empty() || dflt.empty()) return Err{IoErr::last()};
    // Both records begin with the SID's address.
    PSID mine = *reinterpret_cast<const PSID*>(user.data());
    PSID given = *reinterpret_cast<const PSID*>(dflt.data());
    // A descriptor with no owner counts as not owned.
    return owner && (EqualSid(owner, mine) || EqualSid(owner, given));
}

namespace {

// The name the system keeps for the object open as `h` (NtQueryObject), in a buffer as large as
// the call asks for.
IoResult<std::wstring> object_name(HANDLE h) {
    // Starts with 1024 bytes and grows to what the call says it needs.
    std::vector<uint64_t> buf(128);
    for (;;) {
        ULONG need = 0;
        auto size = static_cast<ULONG>(buf.size() * sizeof(uint64_t));
        NTSTATUS st = NtQueryObject(h, ObjectNameInformation, buf.data(), size, &need);
        // A non-negative NTSTATUS is success.
        if (st >= 0) {
            const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buf.data());
            // Name.Length counts bytes and the buffer has no NUL.
            return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
        }
        // When the needed size fits in what was given, the failure has some other cause and its
        // status is turned into a system error code.
        if (need <= size) return Err{IoErr::os(static_cast<int>(RtlNtStatusToDosError(st)))};
        // The + 1 rounds up so the new buffer covers `need` bytes.
        buf.resize(need / sizeof(uint64_t) + 1);
    }
}

}  // namespace

IoResult<std::wstring> final_path(HANDLE h) {
    std::wstring buf;
    if (fill_growing(buf, [&](wchar_t* p, DWORD room) {
            return GetFinalPathNameByHandleW(h, p, room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        }))
        return buf;
    IoErr e = IoErr::last();
    // A call that keeps the name in a MAX_PATH buffer of its own (Wine's) says ERROR_MORE_DATA for
    // a longer one whatever it is given. That system names the object by its DOS path behind
    // "\??\", which reads the same when asked for with room enough.
    if (e.code != ERROR_MORE_DATA) return Err{e};
    auto name = object_name(h);
    if (!name || !name->starts_with(L"\\??\\")) return Err{e};
    return L"\\\\?\\" + name->substr(4);
}

DWORD delete_open(HANDLE h, DWORD attributes) {
    // TRUE marks the entry for deletion when its last handle closes.
    FILE_DISPOSITION_INFO del{TRUE};
    if (SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) return 0;
    DWORD e = GetLastError();
    // Only access denied on a read-only entry is retried; every other error is returned as is.
    if (e != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return e;
    FILE_BASIC_INFO basic{};
    // FILE_BASIC_INFO reads attributes of 0 as "leave unchanged", so NORMAL is added: an entry
    // that was only READONLY would otherwise give 0 and stay read-only. The zeroed times are
    // likewise left unchanged.
    basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    // If the attributes cannot be changed, the first access-denied code is the answer.
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return e;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del)) return 0;
    // If this second attempt fails, the read-only attribute stays cleared.
    return GetLastError();
}

}  // namespace quarn::win

/*
 * Windows versions of the test fixture helpers. Folder links are junctions built by hand as a
 * mount-point reparse buffer, and file links are symbolic links checked after creation. FIFOs and
 * mode bits are reported as absent. system_error gives this system's codes for each provoked
 * situation. DeleteBlocker keeps a handle open without delete sharing, so renames and deletes of
 * that file fail until release.
 */
#include "platform/tests/fs_fixture.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/path.hpp"
#include "platform/windows/base/wide.hpp"

namespace quarn::testing {
namespace {

// Reads GetLastError, so it must run before any other call that could overwrite it.
std::string win_failure(const char* what) {
    return std::string(what) + " failed: " + os_error_text(static_cast<int>(GetLastError()));
}

// A junction at `at` (a new folder) to the folder `target`.
std::string make_junction(const std::string& target, const std::string& at) {
    std::wstring w_at = win::wide_path(at).value();
    std::wstring full(MAX_PATH * 4, L'\0');
    // The target is taken relative to the junction's parent folder, as a relative symlink target
    // would be, then made absolute because a junction holds full paths only: at "C:\t\link" with
    // target "dir" gives "C:\t\dir".
    std::string from_folder = join(parent(at).value_or(std::string()), target);
    DWORD n = GetFullPathNameW(win::wide_path(from_folder).value().c_str(), static_cast<DWORD>(full.size()),
                               full.data(), nullptr);
    if (n == 0) return win_failure("GetFullPathNameW");
    full.resize(n);
    std::wstring substitute = L"\\??\\" + full;
    // The reparse point is set on a new, empty folder made at `at`.
    if (!CreateDirectoryW(w_at.c_str(), nullptr)) return win_failure("CreateDirectoryW");
    // Backup semantics are needed to open a folder, and FILE_FLAG_OPEN_REPARSE_POINT opens the
    // folder itself.
    HANDLE h = CreateFileW(w_at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win_failure("opening the junction folder");
    // Tag, data length, reserved; then substitute offset and length, print offset and length, and
    // the two names, each ending in a NUL.
    USHORT sub_bytes = static_cast<USHORT>(substitute.size() * 2);
    USHORT print_bytes = static_cast<USHORT>(full.size() * 2);
    // A full path of 8 characters gives print_bytes 16 and a 12-character substitute gives
    // sub_bytes 24, so the buffer is 8+8+24+2+16+2 = 60 bytes.
    std::vector<unsigned char> buf(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
    auto put16 = [&](size_t at_byte, USHORT v) { std::memcpy(&buf[at_byte], &v, 2); };
    ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buf[0], &tag, 4);
    // The data length leaves out the 8-byte header: 52 in that example.
    put16(4, static_cast<USHORT>(buf.size() - 8));
    put16(8, 0);
    put16(10, sub_bytes);
    // Offsets count from byte 16; the print name starts after the substitute and its NUL.
    put16(12, static_cast<USHORT>(sub_bytes + 2));
    put16(14, print_bytes);
    // Both NULs come from the zero-filled buffer, so only the names are copied.
    std::memcpy(&buf[16], substitute.data(), sub_bytes);
    std::memcpy(&buf[16 + sub_bytes + 2], full.data(), print_bytes);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr,
                              0, &got, nullptr);
    // The error text is taken before CloseHandle can change GetLastError.
    std::string why = ok ? std::string() : win_failure("FSCTL_SET_REPARSE_POINT");
    CloseHandle(h);
    // The empty folder is removed on failure so the name is free again.
    if (!ok) RemoveDirectoryW(w_at.c_str());
    return why;
}

}  // namespace

std::string make_dir_link(const std::string& target, const std::string& at) {
    return make_junction(target, at);
}

std::string make_file_link(const std::string& target, const std::string& at) {
    std::wstring w_target = win::wide_path(target).value();
    std::wstring w_at = win::wide_path(at).value();
    // The unprivileged flag lets creation go through without the symbolic link privilege where the
    // system allows it.
    if (!CreateSymbolicLinkW(w_at.c_str(), w_target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return win_failure("CreateSymbolicLinkW");
    // Some systems (Wine) report success without making anything.
    DWORD attributes = GetFileAttributesW(w_at.c_str());
    // A link must exist afterwards and carry the reparse point attribute, or success is not
    // believed.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return "CreateSymbolicLinkW reported success but made no symbolic link";
    return {};
}

std::string make_fifo(const std::string&) {
    return "Windows has no FIFOs in the file system";
}

const bool kDirLinksHoldFullPaths = true;
const bool kOpenFilesBlockRenames = true;
// Both access-denied ways are one code here; Linux's EACCES (13) and EBUSY (16) mean other things.
const RenameCodes kRenameCodes = {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED,   ERROR_ACCESS_DENIED,
                                  ERROR_DISK_FULL,         ERROR_NOT_SAME_DEVICE, {EACCES, EBUSY}};
const bool kFifos = false;
const char* const kRootFolder = "C:\\";
const bool kModeBits = false;

// The mask is ignored; there is nothing to save or restore.
Umask::Umask(uint32_t) {}

Umask::~Umask() = default;

int mode_of(const std::string&) {
    // Always -1, matching kModeBits being false.
    return -1;
}

bool make_dir(const std::string& path) {
    return CreateDirectoryW(win::wide_path(path).value().c_str(), nullptr) != 0;
}

bool make_read_only(const std::string& path) {
    // Replaces all the entry's attributes with READONLY alone.
    return SetFileAttributesW(win::wide_path(path).value().c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

bool make_hard_link(const std::string& existing, const std::string& name) {
    // CreateHardLinkW takes the new name first and the existing file second.
    return CreateHardLinkW(win::wide_path(name).value().c_str(), win::wide_path(existing).value().c_str(),
                           nullptr) != 0;
}

IoErr system_error(Provoked what) {
    switch (what) {
        case Provoked::MissingFile:
            return IoErr::os(ERROR_FILE_NOT_FOUND);
        case Provoked::MissingFolder:
            return IoErr::os(ERROR_PATH_NOT_FOUND);
        case Provoked::FolderAsFile:
        case Provoked::FolderInTheWay:
            return IoErr::os(ERROR_ACCESS_DENIED);
        case Provoked::LinkAtTheName:
            return IoErr::os(ERROR_CANT_RESOLVE_FILENAME);
        case Provoked::FileOnTheWay:
            // The folders are made first, and a file has the parent's name.
            return IoErr::os(ERROR_ALREADY_EXISTS);
        case Provoked::ClosedDescriptor:
            return IoErr::os(ERROR_INVALID_HANDLE);
        case Provoked::BrokenPipe:
            return IoErr::os(ERROR_BROKEN_PIPE);
        case Provoked::PeerLeft:
            return IoErr::os(ERROR_NO_DATA);
        case Provoked::NothingListening:
            return IoErr::os(ERROR_FILE_NOT_FOUND);
    }
    return IoErr::os(ERROR_INVALID_PARAMETER);
}

std::string DeleteBlocker::hold(const std::string& path) {
    // Releasing first keeps a second hold from leaking the earlier handle.
    release();
    HANDLE h =
        CreateFileW(win::wide_path(path).value().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win_failure("CreateFileW");
    handle_ = h;
    return {};
}

void DeleteBlocker::release() {
    // A null handle_ means nothing is held, so release can be called any number of times.
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

}  // namespace quarn::testing

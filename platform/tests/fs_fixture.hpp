// Links, folders and hard links made by tests, on each system with its own calls. A maker returns
// an empty text when it made the entry, else why it could not (for GTEST_SKIP).
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "base/path.hpp"
#include "platform/windows/base/wide.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quarn::testing {

#ifdef _WIN32
inline std::string win_failure(const char* what) {
    return std::string(what) + " failed: " + os_error_text(static_cast<int>(GetLastError()));
}

// A junction at `at` (a new folder) to the folder `target`: the link a user makes without privileges.
// A junction holds a full path: a relative `target` is taken from the junction's folder.
inline std::string make_junction(const std::string& target, const std::string& at) {
    std::wstring w_at = win::wide_path(at).value();
    std::wstring full(MAX_PATH * 4, L'\0');
    std::string from_folder = join(parent(at).value_or(std::string()), target);
    DWORD n = GetFullPathNameW(win::wide_path(from_folder).value().c_str(), static_cast<DWORD>(full.size()),
                               full.data(), nullptr);
    if (n == 0) return win_failure("GetFullPathNameW");
    full.resize(n);
    std::wstring substitute = L"\\??\\" + full;
    if (!CreateDirectoryW(w_at.c_str(), nullptr)) return win_failure("CreateDirectoryW");
    HANDLE h = CreateFileW(w_at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win_failure("opening the junction folder");
    // Tag, data length, reserved; then substitute offset and length, print offset and length, and
    // the two names, each ending in a NUL.
    USHORT sub_bytes = static_cast<USHORT>(substitute.size() * 2);
    USHORT print_bytes = static_cast<USHORT>(full.size() * 2);
    std::vector<unsigned char> buf(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
    auto put16 = [&](size_t at_byte, USHORT v) { std::memcpy(&buf[at_byte], &v, 2); };
    ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buf[0], &tag, 4);
    put16(4, static_cast<USHORT>(buf.size() - 8));
    put16(8, 0);
    put16(10, sub_bytes);
    put16(12, static_cast<USHORT>(sub_bytes + 2));
    put16(14, print_bytes);
    std::memcpy(&buf[16], substitute.data(), sub_bytes);
    std::memcpy(&buf[16 + sub_bytes + 2], full.data(), print_bytes);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr,
                              0, &got, nullptr);
    std::string why = ok ? std::string() : win_failure("FSCTL_SET_REPARSE_POINT");
    CloseHandle(h);
    if (!ok) RemoveDirectoryW(w_at.c_str());
    return why;
}
#endif

// A link at `at` to the folder `target`: a symbolic link on Linux, a junction on Windows.
inline std::string make_dir_link(const std::string& target, const std::string& at) {
#ifdef _WIN32
    return make_junction(target, at);
#else
    return ::symlink(target.c_str(), at.c_str()) == 0 ? std::string() : "symlink failed";
#endif
}

// A symbolic link at `at` to the file `target` (which may be missing).
inline std::string make_file_link(const std::string& target, const std::string& at) {
#ifdef _WIN32
    std::wstring w_target = win::wide_path(target).value();
    std::wstring w_at = win::wide_path(at).value();
    if (!CreateSymbolicLinkW(w_at.c_str(), w_target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return win_failure("CreateSymbolicLinkW");
    // Some systems (Wine) report success without making anything.
    DWORD attributes = GetFileAttributesW(w_at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return "CreateSymbolicLinkW reported success but made no symbolic link";
    return {};
#else
    return ::symlink(target.c_str(), at.c_str()) == 0 ? std::string() : "symlink failed";
#endif
}

// A FIFO at `path` (Linux only: Windows has no named pipe in the file system).
inline std::string make_fifo(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return "Windows has no FIFOs in the file system";
#else
    return ::mkfifo(path.c_str(), 0600) == 0 ? std::string() : "mkfifo failed";
#endif
}

// Whether files carry POSIX permission bits (Windows has none).
#ifdef _WIN32
inline constexpr bool kModeBits = false;
#else
inline constexpr bool kModeBits = true;
#endif

// The permission bits of `path` (through a link), or -1 when they cannot be read or there are none.
inline int mode_of(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return -1;
#else
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
#endif
}

inline bool make_dir(const std::string& path) {
#ifdef _WIN32
    return CreateDirectoryW(win::wide_path(path).value().c_str(), nullptr) != 0;
#else
    return ::mkdir(path.c_str(), 0700) == 0;
#endif
}

// Makes the file read-only for everyone, owner included (mode 0444; the read-only attribute).
inline bool make_read_only(const std::string& path) {
#ifdef _WIN32
    return SetFileAttributesW(win::wide_path(path).value().c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
    return ::chmod(path.c_str(), 0444) == 0;
#endif
}

inline bool make_hard_link(const std::string& existing, const std::string& name) {
#ifdef _WIN32
    return CreateHardLinkW(win::wide_path(name).value().c_str(), win::wide_path(existing).value().c_str(),
                           nullptr) != 0;
#else
    return ::link(existing.c_str(), name.c_str()) == 0;
#endif
}

// An open handle on a file that does not share deletion: while it is held, Windows refuses a rename
// of the file or over it. Linux has no such hold.
class DeleteBlocker {
  public:
    DeleteBlocker() = default;
    DeleteBlocker(const DeleteBlocker&) = delete;
    DeleteBlocker& operator=(const DeleteBlocker&) = delete;
    ~DeleteBlocker() { release(); }

    // Empty when the file is held, else why it is not.
    std::string hold(const std::string& path) {
#ifdef _WIN32
        release();
        handle_ = CreateFileW(win::wide_path(path).value().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ == INVALID_HANDLE_VALUE ? win_failure("CreateFileW") : std::string();
#else
        (void)path;
        return "an open file does not stop a rename on Linux";
#endif
    }

    bool held() const {
#ifdef _WIN32
        return handle_ != INVALID_HANDLE_VALUE;
#else
        return false;
#endif
    }

    void release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#endif
    }

  private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace quarn::testing

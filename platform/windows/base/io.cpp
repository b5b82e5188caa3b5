// The file functions of base/io.hpp over the Windows calls (so GetLastError survives as the error
// code). Links are the reparse points win::is_link names: what must not follow one opens with
// FILE_FLAG_OPEN_REPARSE_POINT and looks at the handle it got, never at the name again.
#include <algorithm>
#include <memory>
#include <utility>

#include "base/io.hpp"
#include "base/unique_fd.hpp"
#include "platform/windows/base/fs.hpp"

namespace quarn {

namespace {

using win::Handle;
using win::kShareAll;
using win::open_path;

// What `path` names with links followed: opened for its metadata only, which every sharing mode
// allows.
IoResult<Handle> open_followed(const std::string& path) {
    return win::open_for_metadata(path, true);
}

// A file on a disk: not a folder, a pipe, a console or another device.
bool is_regular_handle(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    auto meta = win::meta_of(h);
    return meta && !meta->is_folder();
}

}  // namespace

IoResult<size_t> read_fd_some(int fd, char* buf, size_t n) {
    // One ReadFile; a pipe whose writer has gone ends the stream too.
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1U << 30));
    if (ReadFile(win::handle_of(fd), buf, want, &got, nullptr)) return static_cast<size_t>(got);
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return size_t{0};
    return Err{IoErr::os(static_cast<int>(e))};
}

IoResult<uint64_t> file_length(int fd) {
    HANDLE h = win::handle_of(fd);
    if (!is_regular_handle(h)) return uint64_t{0};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return Err{IoErr::last()};
    return static_cast<uint64_t>(std::max<LONGLONG>(size.QuadPart, 0));
}

void advise_large_buffer(const char* /*p*/, size_t /*len*/) {}

namespace {

IoErr error_of(DWORD code) {
    return IoErr::os(static_cast<int>(code));
}

}  // namespace

IoResult<std::string> read_bytes(const std::string& path) {
    auto h = open_path(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!h) return Err{h.error()};
    auto fd = win::adopt_handle(h->release());
    if (!fd) return Err{fd.error()};
    return read_fd_to_end(fd->get());
}

IoResult<UniqueFd> open_data_file(const std::string& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened (access denied), as for any
    // file read on this system; a pipe or device opens without waiting and is refused below.
    auto h = open_path(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!h) return Err{h.error()};
    auto fd = win::adopt_handle(h->release());
    if (!fd) return fd;
    return as_data_file(std::move(*fd));
}

IoResult<UniqueFd> as_data_file(UniqueFd fd) {
    HANDLE h = win::handle_of(fd.get());
    if (GetFileType(h) != FILE_TYPE_DISK) return Err{IoErr::not_regular_file()};
    auto meta = win::meta_of(h);
    if (!meta) return Err{meta.error()};
    if (meta->is_folder()) return Err{error_of(ERROR_ACCESS_DENIED)};
    return fd;
}

IoResult<UniqueFd> open_owned(const std::string& path, OwnedKind kind) {
    DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    auto h = open_path(path, GENERIC_READ | READ_CONTROL, kShareAll, OPEN_EXISTING, flags);
    if (!h) return Err{h.error()};
    auto meta = win::meta_unless_link(h->get());
    if (!meta) return Err{meta.error()};
    switch (kind) {
        case OwnedKind::File:
            if (meta->is_folder()) return Err{error_of(ERROR_ACCESS_DENIED)};
            if (GetFileType(h->get()) != FILE_TYPE_DISK) return Err{IoErr::not_regular_file()};
            break;
        case OwnedKind::Folder:
            if (!meta->is_folder()) return Err{error_of(ERROR_DIRECTORY)};
            break;
    }
    auto ours = win::owned_by_current_user(h->get());
    if (!ours) return Err{ours.error()};
    if (!*ours) return Err{error_of(ERROR_ACCESS_DENIED)};
    return win::adopt_handle(h->release());
}

IoResult<Unit> set_mode(const UniqueFd& /*fd*/, uint32_t /*mode*/) {
    // Access is the folder's inherited ACL here; there are no mode bits to set.
    return Unit{};
}

namespace {

IoResult<Unit> write_all_handle(HANDLE h, std::string_view data) {
    while (!data.empty()) {
        DWORD done = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1U << 30));
        if (!WriteFile(h, data.data(), want, &done, nullptr)) return Err{IoErr::last()};
        data.remove_prefix(done);
    }
    return Unit{};
}

}  // namespace

IoResult<Unit> write_all_fd(int fd, std::string_view data) {
    HANDLE h = win::handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return Err{error_of(ERROR_INVALID_HANDLE)};
    return write_all_handle(h, data);
}

IoResult<Unit> write_whole(const std::string& path, std::string_view data) {
    auto h = open_path(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!h) return Err{h.error()};
    auto w = write_all_handle(h->get(), data);
    if (!w) return w;
    if (!CloseHandle(h->release())) return Err{IoErr::last()};
    return Unit{};
}

namespace {

// Appenders of one file take turns from looking at its last byte to writing: an append still in
// progress would otherwise look like a torn line. The turn is the lock of one byte far past any end
// a ledger reaches, so no read or write of the file meets it. It is waited for a second at most, so
// that whoever holds it longer cannot hold up a CI step; the line then goes anyway, at worst after
// an empty line.
class AppendTurn {
  public:
    explicit AppendTurn(HANDLE h) : h_(h) {
        for (int tries = 0; tries < 1000; ++tries) {
            OVERLAPPED at = far_byte();
            if (LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
                held_ = true;
                return;
            }
            if (GetLastError() != ERROR_LOCK_VIOLATION) return;
            Sleep(1);
        }
    }
    AppendTurn(const AppendTurn&) = delete;
    AppendTurn& operator=(const AppendTurn&) = delete;
    // Unlocked before the handle closes: a closed handle's locks go only when the system gets to them.
    ~AppendTurn() {
        OVERLAPPED at = far_byte();
        if (held_) UnlockFileEx(h_, 0, 1, 0, &at);
    }

  private:
    static OVERLAPPED far_byte() {
        OVERLAPPED at{};
        at.Offset = MAXDWORD;
        at.OffsetHigh = 0x7FFFFFFF;
        return at;
    }
    HANDLE h_;
    bool held_ = false;
};

}  // namespace

IoResult<Unit> append_line(const std::string& path, std::string_view line) {
    // Append access without write access: the system puts every write at the end of the file as
    // one piece. Read access too, for the file's last byte.
    auto h = open_path(path, GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!h) return Err{h.error()};
    if (GetFileType(h->get()) != FILE_TYPE_DISK) return Err{IoErr::not_regular_file()};
    auto meta = win::meta_unless_link(h->get());
    if (!meta) return Err{meta.error()};
    if (meta->is_folder()) return Err{error_of(ERROR_ACCESS_DENIED)};
    AppendTurn turn(h->get());
    meta = win::meta_of(h->get());
    if (!meta) return Err{meta.error()};
    std::string joined;
    const uint64_t size = meta->size;
    if (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(size - 1);
        at.OffsetHigh = static_cast<DWORD>((size - 1) >> 32);
        char last = 0;
        DWORD got = 0;
        if (!ReadFile(h->get(), &last, 1, &got, &at) && GetLastError() != ERROR_HANDLE_EOF)
            return Err{IoErr::last()};
        if (got == 1 && last != '\n') {
            joined.reserve(line.size() + 1);
            joined += '\n';
            joined += line;
            line = joined;
        }
    }
    if (line.size() > MAXDWORD) return Err{error_of(ERROR_INVALID_PARAMETER)};
    DWORD done = 0;
    if (!WriteFile(h->get(), line.data(), static_cast<DWORD>(line.size()), &done, nullptr))
        return Err{IoErr::last()};
    if (done < line.size()) return Err{IoErr::short_line_write()};
    return Unit{};
}

IoResult<Unit> create_dir(const std::string& path) {
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    if (!CreateDirectoryW(w->c_str(), nullptr)) return Err{IoErr::last()};
    return Unit{};
}

IoResult<Unit> remove_file(const std::string& path) {
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    if (!DeleteFileW(w->c_str())) return Err{IoErr::last()};
    return Unit{};
}

namespace {

std::wstring child_of(const std::wstring& dir, const wchar_t* name) {
    std::wstring p = dir;
    if (!p.empty() && p.back() != L'\\') p += L'\\';
    return p + name;
}

// Removes the entry at `path`, opened as itself (a link is never followed). A folder is held
// open without delete sharing while it is emptied, so it cannot be renamed or replaced by a link
// under the walk; its names are read through that handle. A link or junction is removed as the
// link, its target untouched.
DWORD remove_tree(const std::wstring& path) {
    constexpr DWORD kAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    constexpr DWORD kFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE raw = CreateFileW(path.c_str(), kAccess | FILE_LIST_DIRECTORY, kShare, nullptr, OPEN_EXISTING,
                             kFlags, nullptr);
    // A file another program holds without read sharing can still be deleted.
    if (raw == INVALID_HANDLE_VALUE)
        raw = CreateFileW(path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return GetLastError();
    Handle h(raw);
    auto meta = win::meta_of(h.get());
    if (!meta) return static_cast<DWORD>(meta.error().code);
    if (win::kind_of(meta->attributes, meta->reparse_tag) == NodeKind::Dir) {
        std::vector<std::wstring> names;
        auto listed = win::list_dir(h.get(), [&](const win::DirEntry& e) { names.push_back(e.name); });
        if (!listed) return static_cast<DWORD>(listed.error().code);
        DWORD err = 0;
        for (const auto& name : names) {
            DWORD e = remove_tree(child_of(path, name.c_str()));
            if (e && !err) err = e;
        }
        if (err) return err;
    }
    return win::delete_open(h.get(), meta->attributes);
}

}  // namespace

IoResult<Unit> remove_dir_all(const std::string& path) {
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    if (DWORD e = remove_tree(*w)) return Err{error_of(e)};
    return Unit{};
}

bool entry_exists(const std::string& path) {
    auto w = win::wide_path(path);
    return w && GetFileAttributesW(w->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_file(const std::string& path) {
    auto h = open_followed(path);
    return h && is_regular_handle(h->get());
}

bool is_dir(const std::string& path) {
    auto h = open_followed(path);
    if (!h) return false;
    auto meta = win::meta_of(h->get());
    return meta && meta->is_folder();
}

bool exists(const std::string& path) {
    return bool(open_followed(path));
}

IoResult<std::vector<DirEntry>> list_dir_sorted(const std::string& path, UnreadableEntries unreadable) {
    if (path.empty()) return Err{error_of(ERROR_PATH_NOT_FOUND)};
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    std::vector<DirEntry> out;
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileExW(child_of(*w, L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        IoErr e = IoErr::last();
        // A drive's root holds no "." entry: nothing found there is an empty folder.
        if (e.code == ERROR_FILE_NOT_FOUND && is_dir(path)) return out;
        return Err{e};
    }
    do {
        if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
        // A listing gives a reparse point's tag beside its attributes.
        out.push_back(
            {win::narrow(fd.cFileName), win::kind_of(fd.dwFileAttributes, fd.dwReserved0), std::nullopt});
    } while (FindNextFileW(find, &fd));
    DWORD end = GetLastError();
    FindClose(find);
    if (end != ERROR_NO_MORE_FILES && unreadable == UnreadableEntries::Keep)
        out.push_back({"", NodeKind::Other, error_of(end)});
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

std::optional<FolderIdentity> folder_identity(const std::string& path) {
    auto h = open_followed(path);
    if (!h) return std::nullopt;
    auto meta = win::meta_of(h->get());
    if (!meta || !meta->is_folder()) return std::nullopt;
    return FolderIdentity{meta->volume, meta->index};
}

bool is_regular_entry(const std::string& path, NodeKind type) {
    if (type == NodeKind::File) return true;
    if (type != NodeKind::Link) return false;
    auto h = open_followed(path);
    return !h || is_regular_handle(h->get());
}

IoResult<std::string> realpath_of(const std::string& path) {
    auto h = open_followed(path);
    if (!h) return Err{h.error()};
    auto buf = win::final_path(h->get());
    if (!buf) return Err{buf.error()};
    // The verbatim prefix is the system's own; a program printing the path expects "C:\...".
    std::wstring_view v = *buf;
    if (v.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + win::narrow(v.substr(8));
    if (v.starts_with(L"\\\\?\\")) v.remove_prefix(4);
    return win::narrow(v);
}

IoResult<std::string> current_dir() {
    std::wstring buf;
    if (!win::fill_growing(buf, [](wchar_t* p, DWORD room) { return GetCurrentDirectoryW(room, p); }))
        return Err{IoErr::last()};
    return win::narrow(buf);
}

}  // namespace quarn

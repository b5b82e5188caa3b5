#include "platform/file.hpp"

#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "platform/windows/base/wide.hpp"
#include "platform/windows/handle.hpp"

namespace quarn::platform {

namespace {

using win::Handle;

IoResult<PathInfo> info_at(const std::string& path, bool follow) {
    auto h = win::open_for_metadata(path, follow);
    if (!h) return Err{h.error()};
    auto meta = win::meta_of(h->get());
    if (!meta) return Err{meta.error()};
    return PathInfo{win::kind_of(meta->attributes, meta->reparse_tag), meta->size};
}

// The head of a reparse point's data, then the fields of the two kinds that name a path: a
// symbolic link (with its flags) and a junction (without).
struct ReparseHead {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
};

}  // namespace

IoResult<PathInfo> stat_path(const std::string& path) {
    return info_at(path, true);
}

IoResult<PathInfo> lstat_path(const std::string& path) {
    return info_at(path, false);
}

std::optional<std::string> read_link(const std::string& path) {
    auto h = win::open_for_metadata(path, false);
    if (!h) return std::nullopt;
    std::vector<uint64_t> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / 8);
    DWORD got = 0;
    if (!DeviceIoControl(h->get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                         static_cast<DWORD>(buf.size() * 8), &got, nullptr))
        return std::nullopt;
    if (got < sizeof(ReparseHead)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data());
    ReparseHead head{};
    std::memcpy(&head, bytes, sizeof head);
    size_t names_at = 0;
    if (head.tag == IO_REPARSE_TAG_SYMLINK)
        names_at = sizeof(ReparseHead) + sizeof(ULONG);  // the flags come before the names
    else if (head.tag == IO_REPARSE_TAG_MOUNT_POINT)
        names_at = sizeof(ReparseHead);
    else
        return std::nullopt;
    size_t begin = names_at + head.substitute_offset;
    if (begin + head.substitute_length > got) return std::nullopt;
    std::wstring target(head.substitute_length / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), bytes + begin, head.substitute_length);
    // The object-manager prefix reads as the verbatim one, as a path the program can open.
    if (target.starts_with(L"\\??\\")) target[1] = L'\\';
    return win::narrow(target);
}

IoResult<Unit> create_private_dir(const std::string& path) {
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    if (!CreateDirectoryW(w->c_str(), nullptr)) return Err{IoErr::last()};
    // The folder is this run's own: not a reparse point put in its place, and owned by this user.
    Handle h(CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, win::kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return Err{IoErr::last()};
    auto meta = win::meta_of(h.get());
    if (!meta) return Err{meta.error()};
    if (win::kind_of(meta->attributes, meta->reparse_tag) != NodeKind::Dir)
        return Err{win::reparse_point_refused()};
    auto ours = win::owned_by_current_user(h.get());
    if (!ours || !*ours) return Err{IoErr::of_kind(IoKind::PermissionDenied)};
    return Unit{};
}

IoResult<UniqueFd> create_new_file(const std::string& path, uint32_t /*mode*/) {
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    // CREATE_NEW takes only a free name; a link there is the link's own name, never its target.
    HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Err{IoErr::last()};
    return win::adopt_handle(h);
}

IoResult<Unit> sync_file(const UniqueFd& fd) {
    if (!FlushFileBuffers(win::handle_of(fd.get()))) return Err{IoErr::last()};
    return Unit{};
}

IoResult<Unit> close_file(UniqueFd fd) {
    // The runtime's close ends in CloseHandle, whose error code it leaves as the last one.
    SetLastError(ERROR_SUCCESS);
    if (::_close(fd.release()) != 0) return Err{IoErr::last()};
    return Unit{};
}

IoResult<Unit> rename_path(const std::string& from, const std::string& to) {
    auto f = win::wide_path(from);
    if (!f) return Err{f.error()};
    auto t = win::wide_path(to);
    if (!t) return Err{t.error()};
    if (DWORD e = win::rename_replacing(*f, *t, win::kSystemRename))
        return Err{IoErr::os(static_cast<int>(e))};
    return Unit{};
}

bool is_transient_rename_error(const IoErr& e) {
    if (e.custom_kind || e.invalid_utf8) return false;
    return e.code == ERROR_ACCESS_DENIED || e.code == ERROR_SHARING_VIOLATION;
}

IoResult<Unit> link_path(const std::string& existing, const std::string& name) {
    auto e = win::wide_path(existing);
    if (!e) return Err{e.error()};
    auto n = win::wide_path(name);
    if (!n) return Err{n.error()};
    if (!CreateHardLinkW(n->c_str(), e->c_str(), nullptr)) return Err{IoErr::last()};
    return Unit{};
}

}  // namespace quarn::platform

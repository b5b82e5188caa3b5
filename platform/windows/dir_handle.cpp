#include "platform/dir_handle.hpp"

#include <windows.h>
#include <winternl.h>

#include "platform/windows/base/wide.hpp"
#include "platform/windows/handle.hpp"

namespace quarn::platform {

namespace {

using win::Handle;

// "An operation is not supported on a directory", newer than the headers.
constexpr int kErrorDirectoryNotSupported = 336;

constexpr ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens `name` inside the folder `dir` by the handle alone, never through a path from the top. A
// reparse point at the name is opened itself unless `follow`. Only a single entry's name is taken.
IoResult<Handle> open_child(HANDLE dir, const std::string& name, ACCESS_MASK access, ULONG options,
                            bool follow = false) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        has_nul(name))
        return Err{IoErr::os(ERROR_INVALID_NAME)};
    return win::open_relative(dir, win::widen(name), access, options, follow);
}

IoResult<NodeInfo> node_info(HANDLE h) {
    auto meta = win::meta_of(h);
    if (!meta) return Err{meta.error()};
    // A volume mounted on a folder is a reparse point at its folder, so an entry is always reached
    // on the volume that holds it.
    return NodeInfo{win::kind_of(meta->attributes, meta->reparse_tag),
                    meta->size,
                    meta->volume,
                    meta->index,
                    meta->links,
                    meta->volume};
}

IoResult<UniqueFd> adopt(Handle h) {
    return win::adopt_handle(h.release());
}

// Deletes what `h` names when its handle closes: the entry itself, a reparse point included (a
// read-only file too: a build cache holds them).
IoResult<Unit> delete_on_close(const Handle& h, DWORD attributes) {
    if (DWORD e = win::delete_open(h.get(), attributes)) return Err{IoErr::os(static_cast<int>(e))};
    return Unit{};
}

}  // namespace

IoResult<DirHandle> DirHandle::open(const std::string& path) {
    auto w = win::wide_path(path);
    if (!w) return Err{w.error()};
    Handle h(CreateFileW(w->c_str(), kDirAccess, win::kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return Err{IoErr::last()};
    auto meta = win::meta_of(h.get());
    if (!meta) return Err{meta.error()};
    if ((meta->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Err{IoErr::os(ERROR_DIRECTORY)};
    auto fd = adopt(std::move(h));
    if (!fd) return Err{fd.error()};
    return DirHandle(std::move(*fd));
}

IoResult<DirHandle> DirHandle::open_dir(const std::string& name) const {
    HANDLE self = win::handle_of(fd_.get());
    if (name == ".") {
        HANDLE dup = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), self, GetCurrentProcess(), &dup, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return Err{IoErr::last()};
        auto fd = adopt(Handle(dup));
        if (!fd) return Err{fd.error()};
        return DirHandle(std::move(*fd));
    }
    auto h = open_child(self, name, kDirAccess, FILE_DIRECTORY_FILE);
    if (!h) return Err{h.error()};
    auto meta = win::meta_unless_link(h->get());
    if (!meta) return Err{meta.error()};
    auto fd = adopt(std::move(*h));
    if (!fd) return Err{fd.error()};
    return DirHandle(std::move(*fd));
}

IoResult<UniqueFd> DirHandle::open_data_file(const std::string& name) const {
    auto h = open_child(win::handle_of(fd_.get()), name, FILE_GENERIC_READ, FILE_NON_DIRECTORY_FILE, true);
    if (!h) return Err{h.error()};
    auto fd = adopt(std::move(*h));
    if (!fd) return fd;
    return as_data_file(std::move(*fd));
}

IoResult<NodeInfo> DirHandle::stat(const std::string& name) const {
    auto h = open_child(win::handle_of(fd_.get()), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0);
    if (!h) return Err{h.error()};
    return node_info(h->get());
}

IoResult<NodeInfo> DirHandle::stat_self() const {
    return node_info(win::handle_of(fd_.get()));
}

IoResult<std::vector<std::string>> DirHandle::names() const {
    std::vector<std::string> out;
    auto r = win::list_dir(win::handle_of(fd_.get()),
                           [&](const win::DirEntry& e) { out.push_back(win::narrow(e.name)); });
    if (!r) return Err{r.error()};
    return out;
}

IoResult<std::vector<DirEntryInfo>> DirHandle::entries() const {
    HANDLE self = win::handle_of(fd_.get());
    auto meta = win::meta_of(self);
    if (!meta) return Err{meta.error()};
    std::vector<DirEntryInfo> out;
    auto r = win::list_dir(self, [&](const win::DirEntry& e) {
        NodeKind kind = win::kind_of(e.attributes, e.reparse_tag);
        if (kind == NodeKind::Dir || kind == NodeKind::Link)
            out.push_back({win::narrow(e.name), kind, 0, 0, 0, 0});
        else
            out.push_back({win::narrow(e.name), kind, e.size, meta->volume, e.index, 0});
    });
    if (!r) return Err{r.error()};
    return out;
}

IoResult<Unit> DirHandle::remove_file(const std::string& name) const {
    auto h = open_child(win::handle_of(fd_.get()), name,
                        DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, 0);
    if (!h) return Err{h.error()};
    auto meta = win::meta_of(h->get());
    if (!meta) return Err{meta.error()};
    // A junction is a folder that is a reparse point: it goes as itself, its target untouched.
    if (win::kind_of(meta->attributes, meta->reparse_tag) == NodeKind::Dir)
        return Err{IoErr::os(kErrorDirectoryNotSupported)};
    return delete_on_close(*h, meta->attributes);
}

IoResult<Unit> DirHandle::remove_empty_dir(const std::string& name) const {
    auto h =
        open_child(win::handle_of(fd_.get()), name,
                   DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, FILE_DIRECTORY_FILE);
    if (!h) return Err{h.error()};
    auto meta = win::meta_of(h->get());
    if (!meta) return Err{meta.error()};
    if (win::kind_of(meta->attributes, meta->reparse_tag) == NodeKind::Link)
        return Err{IoErr::os(ERROR_DIRECTORY)};
    return delete_on_close(*h, meta->attributes);
}

}  // namespace quarn::platform

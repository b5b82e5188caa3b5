/*
 * Gives a folder held open by descriptor the operations on names inside it: opening child folders
 * and files, stat, listing and removal. Only open takes a full path; every other call works
 * relative to fd_, so a rename or replacement of the path above the handle does not redirect it.
 * Child folders are opened without following a link, so a walk down from one handle does not leave
 * through a symlink. Listing reads through a duplicate descriptor opened on ".", so the handle's
 * own descriptor stays open and its read position untouched.
 */
#include "platform/dir_handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/linux/base/fs.hpp"

namespace quarn::platform {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Never follows a final link, so a link is reported as a link; only the listed fields are asked
// for.
IoResult<NodeInfo> statx_at(int fd, const char* name, int flags) {
    struct statx sx {};
    unsigned mask = STATX_TYPE | STATX_SIZE | STATX_INO | STATX_NLINK | STATX_MNT_ID;
    if (::statx(fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, &sx) != 0)
        return Err{IoErr::last()};
    NodeKind kind = kind_of_mode(sx.stx_mode);
    uint64_t device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    // Kernels before 5.8 have no mount ids; the device then tells mounts of other file systems
    // apart, though not a bind mount of the same one.
    uint64_t mount = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : device;
    return NodeInfo{kind, sx.stx_size, device, sx.stx_ino, sx.stx_nlink, mount};
}

// Calls `each(listing descriptor, entry)` for every entry of the folder open as `fd` but "." and "..".
// The listing gets a descriptor of its own: fdopendir takes over the one it is given.
template <class Each>
IoResult<Unit> for_each_listed(int fd, Each each) {
    // Opening "." gives a fresh open file, which fdopendir may own and closedir may close.
    int dup = ::openat(fd, ".", kDirFlags);
    if (dup < 0) return Err{IoErr::last()};
    DIR* d = ::fdopendir(dup);
    if (!d) {
        IoErr e = IoErr::last();
        ::close(dup);
        return Err{e};
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    // readdir returns null both at the end and on error; only errno set during the call tells them
    // apart, so it is cleared before each call.
    errno = 0;
    while (dirent* ent = ::readdir(dir.get())) {
        const char* n = ent->d_name;
        if (!(n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))) each(::dirfd(dir.get()), *ent);
        errno = 0;
    }
    if (errno != 0) return Err{IoErr::last()};
    return Unit{};
}

}  // namespace

IoResult<DirHandle> DirHandle::open(const std::string& path) {
    if (has_nul(path)) return Err{IoErr::os(EINVAL)};
    // Unlike open_dir, this open follows a link in the path, so the starting folder may be reached
    // through one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Err{IoErr::last()};
    return DirHandle(std::move(fd));
}

IoResult<DirHandle> DirHandle::open_dir(const std::string& name) const {
    UniqueFd fd(::openat(fd_.get(), name.c_str(), kDirFlags));
    if (!fd) return Err{IoErr::last()};
    return DirHandle(std::move(fd));
}

IoResult<UniqueFd> DirHandle::open_data_file(const std::string& name) const {
    // Non-blocking so that a FIFO at the name does not hang the open.
    UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return Err{IoErr::last()};
    return as_data_file(std::move(fd));
}

IoResult<NodeInfo> DirHandle::stat(const std::string& name) const {
    return statx_at(fd_.get(), name.c_str(), 0);
}

IoResult<NodeInfo> DirHandle::stat_self() const {
    // An empty name with AT_EMPTY_PATH stats the open folder itself.
    return statx_at(fd_.get(), "", AT_EMPTY_PATH);
}

IoResult<std::vector<std::string>> DirHandle::names() const {
    std::vector<std::string> out;
    auto listed = for_each_listed(fd_.get(), [&](int, const dirent& ent) { out.emplace_back(ent.d_name); });
    if (!listed) return Err{listed.error()};
    return out;
}

IoResult<std::vector<DirEntryInfo>> DirHandle::entries() const {
    std::vector<DirEntryInfo> out;
    auto listed = for_each_listed(fd_.get(), [&](int dirfd, const dirent& ent) {
        const char* n = ent.d_name;
        // The type in the listing spares a folder's or a link's stat; a file's size needs one.
        if (ent.d_type == DT_DIR) {
            // A folder or link entry carries zero size, device, inode and link count; only files
            // and other nodes get those from a stat.
            out.push_back({n, NodeKind::Dir, 0, 0, 0, 0});
        } else if (ent.d_type == DT_LNK) {
            out.push_back({n, NodeKind::Link, 0, 0, 0, 0});
        } else {
            struct stat st {};
            // An entry that vanished or cannot be stat'd after listing is left out rather than
            // failing the whole listing.
            if (::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            if (S_ISDIR(st.st_mode))
                out.push_back({n, NodeKind::Dir, 0, 0, 0, 0});
            else if (S_ISLNK(st.st_mode))
                out.push_back({n, NodeKind::Link, 0, 0, 0, 0});
            else
                out.push_back({n, S_ISREG(st.st_mode) ? NodeKind::File : NodeKind::Other,
                               static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_dev),
                               static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_nlink)});
        }
    });
    if (!listed) return Err{listed.error()};
    return out;
}

IoResult<Unit> DirHandle::remove_file(const std::string& name) const {
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return Err{IoErr::last()};
    return Unit{};
}

// Fails, as the name says, when the folder still has entries.
IoResult<Unit> DirHandle::remove_empty_dir(const std::string& name) const {
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0) return Err{IoErr::last()};
    return Unit{};
}

}  // namespace quarn::platform

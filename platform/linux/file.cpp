#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/linux/base/fs.hpp"

namespace quarn::platform {

namespace {

PathInfo info_of(const struct stat& st) {
    return PathInfo{kind_of_mode(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

// Sizes below an open folder. fd-relative, so no path is built and nothing is looked up twice:
// this is most of a sweep's time on a big pool.
uint64_t size_below(int dirfd, SeenFiles& seen) {
    DIR* d = ::fdopendir(dirfd);
    if (!d) {
        ::close(dirfd);
        return 0;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    uint64_t total = 0;
    while (dirent* ent = ::readdir(dir.get())) {
        const char* name = ent->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (ent->d_type == DT_LNK) continue;
        if (ent->d_type != DT_DIR) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) continue;
            if (!S_ISDIR(st.st_mode)) {
                bool first_sight = st.st_nlink < 2 || seen.emplace(st.st_dev, st.st_ino).second;
                if (first_sight) total += static_cast<uint64_t>(st.st_size);
                continue;
            }
        }
        int sub = ::openat(::dirfd(dir.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) total += size_below(sub, seen);
    }
    return total;
}

}  // namespace

IoResult<PathInfo> stat_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err{IoErr::last()};
    return info_of(st);
}

IoResult<PathInfo> lstat_path(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Err{IoErr::last()};
    return info_of(st);
}

std::optional<std::string> read_link(const std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

IoResult<Unit> create_private_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return Err{IoErr::last()};
    // The umask may have taken bits off; the folder is ours and not a link, so fix its mode through it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fchmod(fd.get(), 0700) != 0) return Err{IoErr::last()};
    return Unit{};
}

IoResult<UniqueFd> create_new_file(const std::string& path, uint32_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    if (!fd) return Err{IoErr::last()};
    return fd;
}

IoResult<Unit> sync_file(const UniqueFd& fd) {
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR) return Err{IoErr::last()};
    }
    return Unit{};
}

IoResult<Unit> close_file(UniqueFd fd) {
    if (::close(fd.release()) != 0) return Err{IoErr::last()};
    return Unit{};
}

IoResult<Unit> rename_path(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Err{IoErr::last()};
    return Unit{};
}

bool is_transient_rename_error(const IoErr& e) {
    return e.is_os(IoKind::PermissionDenied) || e.is_os(IoKind::ResourceBusy);
}

IoResult<Unit> link_path(const std::string& existing, const std::string& name) {
    if (::link(existing.c_str(), name.c_str()) != 0) return Err{IoErr::last()};
    return Unit{};
}

uint64_t tree_size(const std::string& folder, SeenFiles& seen) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return size_below(fd, seen);
}

}  // namespace quarn::platform

// The file functions of base/io.hpp over POSIX calls (so errno survives as the error code).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/io.hpp"
#include "base/unique_fd.hpp"
#include "platform/linux/base/fs.hpp"

namespace quarn {

// Huge pages under a large buffer not yet touched: one fault per 2 MB instead of per 4 KB page, which
// for a file of a hundred megabytes costs more than reading it. Only a hint.
void advise_large_buffer(const char* p, size_t len) {
    // The size of a huge page: 2 MiB.
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    // The start is rounded up and the end rounded down to 2 MiB boundaries, so only whole huge
    // pages inside the buffer are advised. For example, p = 0x1000 and len = 5 MiB give 0x200000
    // to 0x400000, a single huge page; a buffer that holds no whole huge page is skipped.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + len) & ~(kHuge - 1);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address rounded up to a huge-page boundary
    if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

IoResult<uint64_t> file_length(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Err{IoErr::last()};
    // Anything that is not a regular file, such as a pipe, and any empty file report 0.
    return S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : uint64_t{0};
}

IoResult<size_t> read_fd_some(int fd, char* buf, size_t n) {
    // One read(2), again when a signal interrupted it.
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        // 0 is end of file and is returned as it is.
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return Err{IoErr::last()};
    }
}

IoResult<std::string> read_bytes(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Err{IoErr::last()};
    // The descriptor is closed by UniqueFd when this returns, whatever the result.
    return read_fd_to_end(fd.get());
}

IoResult<UniqueFd> open_data_file(const std::string& path) {
    // c_str() would cut the path at its first NUL and open a different name, so such a path is
    // refused outright.
    if (has_nul(path)) return Err{IoErr::os(EINVAL)};
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; as_data_file then rejects it
    // as not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return Err{IoErr::last()};
    return as_data_file(std::move(fd));
}

IoResult<UniqueFd> as_data_file(UniqueFd fd) {
    struct stat st {};
    // The check is made on the open descriptor, so it applies to the very file that will be read,
    // whatever the name points to later.
    if (::fstat(fd.get(), &st) != 0) return Err{IoErr::last()};
    if (S_ISDIR(st.st_mode)) return Err{IoErr::os(EISDIR)};
    if (!S_ISREG(st.st_mode)) return Err{IoErr::not_regular_file()};
    return fd;
}

IoResult<UniqueFd> open_owned(const std::string& path, OwnedKind kind) {
    if (has_nul(path)) return Err{IoErr::os(EINVAL)};
    // O_NOFOLLOW makes a link at the final name fail rather than be followed.
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (kind == OwnedKind::Folder) flags |= O_DIRECTORY;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return Err{IoErr::last()};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err{IoErr::last()};
    switch (kind) {
        case OwnedKind::File:
            if (S_ISDIR(st.st_mode)) return Err{IoErr::os(EISDIR)};
            if (!S_ISREG(st.st_mode)) return Err{IoErr::not_regular_file()};
            // A file that group or others may write is refused, just as a file owned by another
            // user is.
            if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Err{IoErr::os(EPERM)};
            break;
        case OwnedKind::Folder:
            if (!S_ISDIR(st.st_mode)) return Err{IoErr::os(ENOTDIR)};
            break;
    }
    // The check is against the effective user, for both files and folders.
    if (st.st_uid != ::geteuid()) return Err{IoErr::os(EPERM)};
    return fd;
}

IoResult<Unit> set_mode(const UniqueFd& fd, uint32_t mode) {
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return Err{IoErr::last()};
    return Unit{};
}

IoResult<Unit> write_all_fd(int fd, std::string_view data) {
    while (!data.empty()) {
        // write can take only part of the data; the loop goes on from where it stopped, and an
        // EINTR just tries again.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{IoErr::last()};
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return Unit{};
}

IoResult<Unit> write_whole(const std::string& path, std::string_view data) {
    // An existing file is truncated and rewritten in place; 0666 is narrowed by the umask.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return Err{IoErr::last()};
    auto w = write_all_fd(fd.get(), data);
    if (!w) return w;
    // release() hands the descriptor over so UniqueFd does not close it a second time; close is
    // checked because a delayed write error can appear only there.
    if (::close(fd.release()) != 0) return Err{IoErr::last()};
    return Unit{};
}

namespace {

// Appenders of one file take turns from looking at its last byte to writing: an append still in
// progress would otherwise look like a torn line. The turn is waited for a second at most, so that
// whoever holds it longer cannot hold up a CI step; the line then goes anyway, at worst after an
// empty line. Closing the descriptor ends the turn.
void take_append_turn(int fd) {
    // Up to 1000 tries 1 ms apart, which is about a second; an error other than contention or
    // interruption ends the wait at once, and the caller goes on without the lock.
    for (int tries = 0; tries < 1000; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return;
        // 1'000'000 ns is one millisecond.
        timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

IoResult<Unit> append_line(const std::string& path, std::string_view line) {
    // Read access too, for the file's last byte.
    UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    // O_NOFOLLOW refuses a link at the name; O_NONBLOCK keeps a FIFO there from blocking before
    // the kind check.
    if (!fd) return Err{IoErr::last()};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err{IoErr::last()};
    if (!S_ISREG(st.st_mode)) return Err{IoErr::not_regular_file()};
    take_append_turn(fd.get());
    // The size is read again after the turn is taken, since another appender may have grown the
    // file during the wait.
    if (::fstat(fd.get(), &st) != 0) return Err{IoErr::last()};
    std::string joined;
    // An empty file needs no separating newline.
    if (st.st_size > 0) {
        char last = 0;
        ssize_t got = ::pread(fd.get(), &last, 1, st.st_size - 1);
        if (got < 0) return Err{IoErr::last()};
        // A file that ends in "abc" gets "\n" followed by the line, so the new line never joins an
        // unfinished one; if no byte was read (the file shrank), nothing is added.
        if (got == 1 && last != '\n') {
            joined.reserve(line.size() + 1);
            joined += '\n';
            joined += line;
            line = joined;
        }
    }
    for (;;) {
        ssize_t n = ::write(fd.get(), line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{IoErr::last()};
        // A partial write is reported as an error rather than finished with a second write.
        if (static_cast<size_t>(n) < line.size()) return Err{IoErr::short_line_write()};
        return Unit{};
    }
}

IoResult<Unit> create_dir(const std::string& path) {
    // 0777 is narrowed by the umask.
    if (::mkdir(path.c_str(), 0777) != 0) return Err{IoErr::last()};
    return Unit{};
}

IoResult<Unit> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return Err{IoErr::last()};
    return Unit{};
}

namespace {

// Returns an errno value, 0 on success. Entries are reached through this folder's descriptor, and
// an error does not stop the walk: the first one is kept while the rest are still removed, and the
// folder itself is removed only when nothing failed.
int remove_tree_at(int dirfd, const char* name) {
    // O_NOFOLLOW and O_DIRECTORY make a link or non-folder at `name` fail instead of being walked.
    UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    DIR* d = ::fdopendir(fd.get());
    if (!d) return errno;
    // The DIR now owns the descriptor and closedir closes it, so UniqueFd must let it go.
    int dfd = fd.release();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    int err = 0;
    while (dirent* ent = ::readdir(dir.get())) {
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        struct stat st {};
        // The entry's own kind is taken, so a link to a folder is unlinked and never descended
        // into.
        if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!err) err = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int e = remove_tree_at(dfd, ent->d_name);
            if (e && !err) err = e;
        } else if (::unlinkat(dfd, ent->d_name, 0) != 0 && !err) {
            err = errno;
        }
    }
    // The listing is closed before its folder is removed.
    dir.reset();
    if (err) return err;
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return errno;
    return 0;
}

}  // namespace

IoResult<Unit> remove_dir_all(const std::string& path) {
    struct stat st {};
    // lstat, so the kind is that of the entry itself.
    if (::lstat(path.c_str(), &st) != 0) return Err{IoErr::last()};
    if (!S_ISDIR(st.st_mode)) {
        // A link to a folder is removed as a link, never followed.
        if (::unlink(path.c_str()) != 0) return Err{IoErr::last()};
        return Unit{};
    }
    if (int e = remove_tree_at(AT_FDCWD, path.c_str())) return Err{IoErr::os(e)};
    return Unit{};
}

bool entry_exists(const std::string& path) {
    struct stat st {};
    // A dangling link counts as existing here; exists() follows the link and says it does not.
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Each kind comes from the entry itself (links not followed). With Keep, an entry whose stat fails
// is kept as Other with its error, and a failed readdir adds an entry with an empty name;
// otherwise both are dropped.
IoResult<std::vector<DirEntry>> list_dir_sorted(const std::string& path, UnreadableEntries unreadable) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Err{IoErr::last()};
    DIR* d = ::fdopendir(fd.get());
    if (!d) return Err{IoErr::last()};
    int dfd = fd.release();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    std::vector<DirEntry> out;
    bool keep = unreadable == UnreadableEntries::Keep;
    for (;;) {
        // readdir returns null both at the end and on error, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        dirent* ent = ::readdir(dir.get());
        if (!ent) {
            if (errno != 0 && keep) out.push_back({"", NodeKind::Other, IoErr::last()});
            break;
        }
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (keep) out.push_back({ent->d_name, NodeKind::Other, IoErr::last()});
            continue;
        }
        out.push_back({ent->d_name, kind_of_mode(st.st_mode), std::nullopt});
    }
    // readdir gives no order, so the names are sorted afterwards, byte by byte.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

std::optional<FolderIdentity> folder_identity(const std::string& path) {
    struct stat st {};
    // A link is followed; anything that is not a folder gives none.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool is_regular_entry(const std::string& path, NodeKind type) {
    if (type == NodeKind::File) return true;
    if (type != NodeKind::Link) return false;
    struct stat st {};
    // A link counts when its target is a regular file, and also when the target cannot be reached
    // at all.
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

IoResult<std::string> realpath_of(const std::string& path) {
    // Given nullptr, realpath allocates the buffer, and free releases it.
    std::unique_ptr<char, void (*)(void*)> p(::realpath(path.c_str(), nullptr), std::free);
    if (!p) return Err{IoErr::last()};
    return std::string(p.get());
}

IoResult<std::string> current_dir() {
    // getcwd with nullptr and 0 allocates a buffer of the needed size (glibc), which free
    // releases.
    std::unique_ptr<char, void (*)(void*)> p(::getcwd(nullptr, 0), std::free);
    if (!p) return Err{IoErr::last()};
    return std::string(p.get());
}

}  // namespace quarn

/*
 * Wraps single POSIX path calls for the file layer: stat with or without following a link, reading
 * a link target, creating a private folder or a new file, syncing, closing, renaming and
 * hard-linking. Each failure is reported as an IoErr taken from errno right after the failing
 * call.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/base/fs.hpp"

namespace quarn::platform {

namespace {

PathInfo info_of(const struct stat& st) {
    return PathInfo{kind_of_mode(st.st_mode), static_cast<uint64_t>(st.st_size)};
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
        // readlink neither terminates the text nor reports truncation; a result that fills the
        // buffer may be cut off, so it is retried with the buffer doubled (256, 512, 1024) until
        // the result is shorter.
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
    // O_EXCL fails with EEXIST when anything already has the name, a link included; the mode is
    // still reduced by the umask.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    if (!fd) return Err{IoErr::last()};
    return fd;
}

IoResult<Unit> sync_file(const UniqueFd& fd) {
    // An fsync interrupted by a signal is retried; any other error is returned.
    while (::fsync(fd.get()) != 0) {
        if (errno != EINTR) return Err{IoErr::last()};
    }
    return Unit{};
}

IoResult<Unit> close_file(UniqueFd fd) {
    // Released first so the UniqueFd does not close it again; the close's own error, which can
    // carry a late write error, is reported.
    if (::close(fd.release()) != 0) return Err{IoErr::last()};
    return Unit{};
}

IoResult<Unit> rename_path(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Err{IoErr::last()};
    return Unit{};
}

// Only permission-denied and busy count as transient here; every other rename error is treated as
// final.
bool is_transient_rename_error(const IoErr& e) {
    return e.is_os(IoKind::PermissionDenied) || e.is_os(IoKind::ResourceBusy);
}

IoResult<Unit> link_path(const std::string& existing, const std::string& name) {
    if (::link(existing.c_str(), name.c_str()) != 0) return Err{IoErr::last()};
    return Unit{};
}

}  // namespace quarn::platform

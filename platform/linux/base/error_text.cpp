// What the system's error codes (errno values) mean: their messages and kinds.
#include <cerrno>
#include <cstring>

#include "base/io.hpp"

namespace quarn {

// Reads errno when it is called, so it must come before any other call that could change errno.
IoErr IoErr::last() {
    return os(errno);
}

// The C library's message for the code, held in a std::string.
std::string os_error_message(int e) {
    return strerror(e);
}

// Only NotFound, PermissionDenied and AlreadyExists have a code here; every other kind falls back
// to EINVAL, which error_kind maps back to InvalidInput, not to the kind that came in.
int os_code_of(IoKind k) {
    switch (k) {
        case IoKind::NotFound:
            return ENOENT;
        case IoKind::PermissionDenied:
            return EACCES;
        case IoKind::AlreadyExists:
            return EEXIST;
        default:
            return EINVAL;
    }
}

// Several codes can share a kind (EACCES and EPERM are both PermissionDenied), and any code not
// listed is Uncategorized.
IoKind error_kind(int e) {
    switch (e) {
        case ENOENT:
            return IoKind::NotFound;
        case EACCES:
        case EPERM:
            return IoKind::PermissionDenied;
        case EISDIR:
            return IoKind::IsADirectory;
        case ENOTDIR:
            return IoKind::NotADirectory;
        case EEXIST:
            return IoKind::AlreadyExists;
        case ELOOP:
            return IoKind::FilesystemLoop;
        case ENOSPC:
            return IoKind::StorageFull;
        case EROFS:
            return IoKind::ReadOnlyFilesystem;
        case ENAMETOOLONG:
            return IoKind::InvalidFilename;
        case EINVAL:
            return IoKind::InvalidInput;
        case ENOTEMPTY:
            return IoKind::DirectoryNotEmpty;
        case EXDEV:
            return IoKind::CrossesDevices;
        case EBUSY:
            return IoKind::ResourceBusy;
        case ETXTBSY:
            return IoKind::ExecutableFileBusy;
        case EINTR:
            return IoKind::Interrupted;
        case ENOMEM:
            return IoKind::OutOfMemory;
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so this one case covers both; a
        // separate case for it would not compile.
        case EAGAIN:
            return IoKind::WouldBlock;
        case ETIMEDOUT:
            return IoKind::TimedOut;
        case EPIPE:
            return IoKind::BrokenPipe;
        case E2BIG:
            return IoKind::ArgumentListTooLong;
        case EADDRINUSE:
            return IoKind::AddrInUse;
        case EADDRNOTAVAIL:
            return IoKind::AddrNotAvailable;
        case ECONNABORTED:
            return IoKind::ConnectionAborted;
        case ECONNREFUSED:
            return IoKind::ConnectionRefused;
        case ECONNRESET:
            return IoKind::ConnectionReset;
        case EDEADLK:
            return IoKind::Deadlock;
        case EDQUOT:
            return IoKind::FilesystemQuotaExceeded;
        case EFBIG:
            return IoKind::FileTooLarge;
        case EHOSTUNREACH:
            return IoKind::HostUnreachable;
        case ENOSYS:
            return IoKind::Unsupported;
        case EMLINK:
            return IoKind::TooManyLinks;
        case ENETDOWN:
            return IoKind::NetworkDown;
        case ENETUNREACH:
            return IoKind::NetworkUnreachable;
        case ENOTCONN:
            return IoKind::NotConnected;
        case ESPIPE:
            return IoKind::NotSeekable;
        case ESTALE:
            return IoKind::StaleNetworkFileHandle;
        case EINPROGRESS:
            return IoKind::InProgress;
        default:
            return IoKind::Uncategorized;
    }
}

}  // namespace quarn

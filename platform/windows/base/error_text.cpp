// What the system's error codes (GetLastError values, and the socket layer's) mean: the system's
// own message, trimmed, and the kind each code falls under.
#include "base/io.hpp"
#include "platform/windows/base/wide.hpp"

namespace quarn {
namespace {

// Codes newer than mingw-w64's headers.
constexpr DWORD kErrorDirectoryNotSupported = 336;
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

}  // namespace

// Must be called straight after the failing call, before anything else resets the thread's last
// error.
IoErr IoErr::last() {
    return os(static_cast<int>(GetLastError()));
}

std::string os_error_message(int e) {
    // 2048 wide characters; a longer message makes FormatMessageW fail and yields the fallback
    // text.
    wchar_t buf[2048];
    // Language 0 lets the system choose; IGNORE_INSERTS leaves placeholders such as %1 as literal
    // text.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(e), 0, buf, static_cast<DWORD>(std::size(buf)), nullptr);
    // The message ends in a line break (and some in a full stop and a space): trailing white space goes.
    while (n > 0 && buf[n - 1] <= L' ') --n;
    // n is 0 when the call failed or the message was all white space; GetLastError then reports
    // FormatMessageW's own failure.
    if (n == 0)
        return "OS Error " + std::to_string(e) + " (FormatMessageW() returned error " +
               std::to_string(GetLastError()) + ")";
    return win::narrow(std::wstring_view(buf, n));
}

// Only four kinds have a code of their own; any other kind gives ERROR_INVALID_PARAMETER, which
// error_kind reads back as InvalidInput.
int os_code_of(IoKind k) {
    switch (k) {
        case IoKind::NotFound:
            return ERROR_FILE_NOT_FOUND;
        case IoKind::PermissionDenied:
            return ERROR_ACCESS_DENIED;
        case IoKind::AlreadyExists:
            return ERROR_ALREADY_EXISTS;
        case IoKind::OutOfMemory:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

IoKind error_kind(int e) {
    // System codes and socket (WSA) codes share one switch, so each kind collects both where both
    // exist. Any code not listed is Uncategorized.
    switch (static_cast<DWORD>(e)) {
        case ERROR_ACCESS_DENIED:
        case WSAEACCES:
            return IoKind::PermissionDenied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return IoKind::AlreadyExists;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return IoKind::BrokenPipe;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return IoKind::NotFound;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return IoKind::InvalidFilename;
        case ERROR_INVALID_PARAMETER:
        case WSAEINVAL:
            return IoKind::InvalidInput;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return IoKind::OutOfMemory;
        case ERROR_SEM_TIMEOUT:
        case WAIT_TIMEOUT:
        // An aborted operation is counted as a timeout too.
        case ERROR_OPERATION_ABORTED:
        case ERROR_SERVICE_REQUEST_TIMEOUT:
        case ERROR_COUNTER_TIMEOUT:
        case ERROR_TIMEOUT:
        case WSAETIMEDOUT:
            return IoKind::TimedOut;
        case ERROR_CALL_NOT_IMPLEMENTED:
            return IoKind::Unsupported;
        case ERROR_HOST_UNREACHABLE:
        case WSAEHOSTUNREACH:
            return IoKind::HostUnreachable;
        case ERROR_NETWORK_UNREACHABLE:
        case WSAENETUNREACH:
            return IoKind::NetworkUnreachable;
        case ERROR_DIRECTORY:
            return IoKind::NotADirectory;
        // This and kErrorDiskQuotaExceeded are the locally defined codes from the top of the file.
        case kErrorDirectoryNotSupported:
            return IoKind::IsADirectory;
        case ERROR_DIR_NOT_EMPTY:
            return IoKind::DirectoryNotEmpty;
        case ERROR_WRITE_PROTECT:
            return IoKind::ReadOnlyFilesystem;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return IoKind::StorageFull;
        case ERROR_SEEK_ON_DEVICE:
            return IoKind::NotSeekable;
        case kErrorDiskQuotaExceeded:
        case WSAEDQUOT:
            return IoKind::FilesystemQuotaExceeded;
        case ERROR_FILE_TOO_LARGE:
            return IoKind::FileTooLarge;
        case ERROR_BUSY:
            return IoKind::ResourceBusy;
        case ERROR_POSSIBLE_DEADLOCK:
            return IoKind::Deadlock;
        case ERROR_NOT_SAME_DEVICE:
            return IoKind::CrossesDevices;
        case ERROR_TOO_MANY_LINKS:
            return IoKind::TooManyLinks;
        // This is the code reparse_point_refused returns, so a refused link reads as a file system
        // loop.
        case ERROR_CANT_RESOLVE_FILENAME:
            return IoKind::FilesystemLoop;
        case WSAEADDRINUSE:
            return IoKind::AddrInUse;
        case WSAEADDRNOTAVAIL:
            return IoKind::AddrNotAvailable;
        case WSAECONNABORTED:
            return IoKind::ConnectionAborted;
        case WSAECONNREFUSED:
            return IoKind::ConnectionRefused;
        case WSAECONNRESET:
            return IoKind::ConnectionReset;
        case WSAENOTCONN:
            return IoKind::NotConnected;
        case WSAEWOULDBLOCK:
            return IoKind::WouldBlock;
        case WSAENETDOWN:
            return IoKind::NetworkDown;
        default:
            return IoKind::Uncategorized;
    }
}

}  // namespace quarn

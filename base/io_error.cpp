// The I/O error value: kinds, display and debug forms. Kept apart from the file functions so that
// the wire layer's fuzz targets take it without the stop mechanism. What a system code means (its
// message and kind) is the system's own: platform/linux/base/error_text.cpp.
#include "base/io.hpp"
#include "base/text.hpp"

namespace quarn {

// Maps each IoKind to its enumerator's own spelling, the text that kind() and the debug forms
// show.
std::string_view kind_name(IoKind k) {
    switch (k) {
        case IoKind::NotFound:
            return "NotFound";
        case IoKind::PermissionDenied:
            return "PermissionDenied";
        case IoKind::IsADirectory:
            return "IsADirectory";
        case IoKind::NotADirectory:
            return "NotADirectory";
        case IoKind::AlreadyExists:
            return "AlreadyExists";
        case IoKind::FilesystemLoop:
            return "FilesystemLoop";
        case IoKind::StorageFull:
            return "StorageFull";
        case IoKind::ReadOnlyFilesystem:
            return "ReadOnlyFilesystem";
        case IoKind::InvalidFilename:
            return "InvalidFilename";
        case IoKind::InvalidInput:
            return "InvalidInput";
        case IoKind::DirectoryNotEmpty:
            return "DirectoryNotEmpty";
        case IoKind::CrossesDevices:
            return "CrossesDevices";
        case IoKind::ResourceBusy:
            return "ResourceBusy";
        case IoKind::ExecutableFileBusy:
            return "ExecutableFileBusy";
        case IoKind::Interrupted:
            return "Interrupted";
        case IoKind::OutOfMemory:
            return "OutOfMemory";
        case IoKind::WouldBlock:
            return "WouldBlock";
        case IoKind::TimedOut:
            return "TimedOut";
        case IoKind::BrokenPipe:
            return "BrokenPipe";
        case IoKind::ArgumentListTooLong:
            return "ArgumentListTooLong";
        case IoKind::AddrInUse:
            return "AddrInUse";
        case IoKind::AddrNotAvailable:
            return "AddrNotAvailable";
        case IoKind::ConnectionAborted:
            return "ConnectionAborted";
        case IoKind::ConnectionRefused:
            return "ConnectionRefused";
        case IoKind::ConnectionReset:
            return "ConnectionReset";
        case IoKind::Deadlock:
            return "Deadlock";
        case IoKind::FilesystemQuotaExceeded:
            return "FilesystemQuotaExceeded";
        case IoKind::FileTooLarge:
            return "FileTooLarge";
        case IoKind::HostUnreachable:
            return "HostUnreachable";
        case IoKind::Unsupported:
            return "Unsupported";
        case IoKind::TooManyLinks:
            return "TooManyLinks";
        case IoKind::NetworkDown:
            return "NetworkDown";
        case IoKind::NetworkUnreachable:
            return "NetworkUnreachable";
        case IoKind::NotConnected:
            return "NotConnected";
        case IoKind::NotSeekable:
            return "NotSeekable";
        case IoKind::StaleNetworkFileHandle:
            return "StaleNetworkFileHandle";
        case IoKind::InProgress:
            return "InProgress";
        case IoKind::Uncategorized:
            return "Uncategorized";
        case IoKind::InvalidData:
            return "InvalidData";
        case IoKind::UnexpectedEof:
            return "UnexpectedEof";
        case IoKind::Other:
            return "Other";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer; it
    // reads as Uncategorized rather than leaving the function without a return value.
    return "Uncategorized";
}

// For e = 2 the result is the system's message for 2 followed by " (os error 2)"; the message
// itself comes from os_error_message, not from here.
std::string os_error_text(int e) {
    std::string t = os_error_message(e);
    t += " (os error ";
    t += std::to_string(e);
    t += ')';
    return t;
}

// The kind's name for a raw system code, by way of error_kind's classification of that code.
std::string_view error_kind_name(int e) {
    return kind_name(error_kind(e));
}

// The three sources are checked in a fixed order: a custom kind wins over the UTF-8 flag, which
// wins over the system code, so code is read only when neither of the others is set. io_kind and
// debug keep the same order, so all three forms describe the same case.
std::string IoErr::display() const {
    if (custom_kind) return message;
    if (invalid_utf8) return "stream did not contain valid UTF-8";
    return os_error_text(code);
}

// Same precedence as display: the custom kind, then InvalidData for the UTF-8 case, else the
// system code's classification.
IoKind IoErr::io_kind() const {
    if (custom_kind) return *custom_kind;
    return invalid_utf8 ? IoKind::InvalidData : error_kind(code);
}

std::string_view IoErr::kind() const {
    return kind_name(io_kind());
}

// Mirrors display's three cases in a struct-like form: Custom { kind, error }, a fixed Error text
// for invalid UTF-8, or Os { code, kind, message } with the message quoted by debug_quote.
std::string IoErr::debug() const {
    if (custom_kind) {
        std::string t = "Custom { kind: ";
        t += kind_name(*custom_kind);
        t += ", error: ";
        t += debug_quote(message);
        t += " }";
        return t;
    }
    // A raw string literal, so the embedded quotes need no escaping.
    if (invalid_utf8) return R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })";
    std::string t = "Os { code: ";
    t += std::to_string(code);
    t += ", kind: ";
    t += error_kind_name(code);
    t += ", message: ";
    t += debug_quote(os_error_message(code));
    t += " }";
    return t;
}

}  // namespace quarn

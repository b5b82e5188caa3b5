// Whole-file I/O over the system's own calls (so its error code survives), and the I/O error texts
// the reports print. The OS-independent part is base/io.cpp; each system implements the rest
// (platform/<system>/base/io.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace quarn {

// What kind of failure an I/O error is. The errno-derived kinds follow the table of
// `error_kind`; the last ones are made by this program's own layers (framing, decoding, waits).
enum class IoKind : uint8_t {
    NotFound,
    PermissionDenied,
    IsADirectory,
    NotADirectory,
    AlreadyExists,
    FilesystemLoop,
    StorageFull,
    ReadOnlyFilesystem,
    InvalidFilename,
    InvalidInput,
    DirectoryNotEmpty,
    CrossesDevices,
    ResourceBusy,
    ExecutableFileBusy,
    Interrupted,
    OutOfMemory,
    WouldBlock,
    TimedOut,
    BrokenPipe,
    ArgumentListTooLong,
    AddrInUse,
    AddrNotAvailable,
    ConnectionAborted,
    ConnectionRefused,
    ConnectionReset,
    Deadlock,
    FilesystemQuotaExceeded,
    FileTooLarge,
    HostUnreachable,
    Unsupported,
    TooManyLinks,
    NetworkDown,
    NetworkUnreachable,
    NotConnected,
    NotSeekable,
    StaleNetworkFileHandle,
    InProgress,
    Uncategorized,
    InvalidData,
    UnexpectedEof,
    Other,
};

struct IoErr;
// The platform's system error code for kind `k` (EINVAL for InvalidInput on Linux); defined for the
// kinds the program reports itself: NotFound, InvalidInput, PermissionDenied, AlreadyExists.
int os_code_of(IoKind k);

// An I/O failure: a system error code (errno on Linux), text that was not valid UTF-8, or an error made by
// this program with a kind and its own message (and, when a lower layer failed, that layer's error text as
// the cause).
struct IoErr {
    int code = 0;
    bool invalid_utf8 = false;
    std::optional<IoKind> custom_kind;  // set for errors made by this program
    std::string message;                // their text
    std::string cause;                  // the display text of the error underneath, if any

    static IoErr os(int e) { return IoErr{e, false, {}, {}, {}}; }
    static IoErr utf8() { return IoErr{0, true, {}, {}, {}}; }
    static IoErr last();  // the calling thread's last system error (errno; GetLastError on Windows)
    // A system error of kind `k` that this program reports itself (a name with a NUL byte, say),
    // with the platform's own code for that kind.
    static IoErr of_kind(IoKind k) { return os(os_code_of(k)); }
    static IoErr make(IoKind kind, std::string message, std::string cause = {}) {
        return IoErr{0, false, kind, std::move(message), std::move(cause)};
    }
    // A FIFO, device or socket where a data file was expected: "not a regular file".
    static IoErr not_regular_file() { return make(IoKind::InvalidInput, "not a regular file"); }
    // The end of a stream inside a read of an exact length.
    static IoErr unexpected_eof() { return make(IoKind::UnexpectedEof, "failed to fill whole buffer"); }
    // A file that held more than the length the system gave right after it was opened.
    static IoErr changed_while_read() { return make(IoKind::Other, "changed while being read"); }
    // An appended line that the system took only part of.
    static IoErr short_line_write() { return make(IoKind::Other, "failed to write whole line"); }

    // "No such file or directory (os error 2)"; "stream did not contain valid UTF-8"; the message of a
    // made error.
    std::string display() const;
    // `Os { code: 2, kind: NotFound, message: "No such file or directory" }`;
    // `Custom { kind: InvalidData, error: "frame too large: 17 bytes" }`.
    std::string debug() const;
    // The error kind's name, e.g. "NotFound".
    std::string_view kind() const;
    IoKind io_kind() const;
    // Whether the system reported it, with a code of kind `k`: code comparisons that hold on every
    // platform, since each has its own numbers.
    bool is_os(IoKind k) const { return !custom_kind && !invalid_utf8 && io_kind() == k; }

    bool operator==(const IoErr&) const = default;
};

template <class T>
using IoResult = Result<T, IoErr>;

// Whether `s` holds a NUL byte. A name, argument or variable handed to the system would end there,
// so every call that takes one refuses it (InvalidInput) instead of passing a shorter one on.
inline bool has_nul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

// The system's own message for its error code `e` (strerror on Linux).
std::string os_error_message(int e);
// "{os_error_message(e)} (os error {e})".
std::string os_error_text(int e);
// The kind of the system's error code `e`.
IoKind error_kind(int e);
std::string_view kind_name(IoKind k);
std::string_view error_kind_name(int e);  // kind_name(error_kind(e))

// The whole file, read to its end whatever length it gives: for the system's own files (/proc),
// never for a file of a work tree (those are data files, below).
IoResult<std::string> read_bytes(const std::string& path);

// --- Data files ---
// Files read as data (signed releases, artifacts, key and store files) are opened non-blocking and
// must be regular after the open (links are followed): a FIFO or device put in a file's place must
// fail at once, never hang the run or stream without end. A folder gives EISDIR, anything else
// that is not a regular file IoErr::not_regular_file().
IoResult<UniqueFd> open_data_file(const std::string& path);
// The checks of open_data_file on a file opened some other way (by its name inside a folder held
// open): `fd` back when it is a regular file, else the error open_data_file gives.
IoResult<UniqueFd> as_data_file(UniqueFd fd);
// The whole data file.
IoResult<std::string> read_regular_file(const std::string& path);
// The whole data file, strictly valid UTF-8.
IoResult<std::string> read_regular_text(const std::string& path);
// Hands the data file to `chunk` in pieces of at most `chunk_size` bytes, in order, never holding
// more than one piece: for files too large to load, such as artifacts being hashed.
IoResult<Unit> read_data_chunks(const std::string& path, size_t chunk_size,
                                const std::function<void(std::string_view)>& chunk);
// A data file read into the caller's own buffer, piece by piece, so that a reader of files of any size
// holds no more than that buffer. Opened as open_data_file opens; bounded as read_fd_whole is: a file
// that yields more than the length it had when opened is IoErr::changed_while_read().
class DataFileReader {
  public:
    static IoResult<DataFileReader> open(const std::string& path);
    // Fills `into` with the file's next bytes: how many, fewer than into.size() only at the end (then
    // 0 on every later call).
    IoResult<size_t> read(std::span<char> into);

  private:
    DataFileReader(UniqueFd fd, uint64_t length) : fd_(std::move(fd)), left_(length) {}
    UniqueFd fd_;
    uint64_t left_;  // of the length the file had when opened
    bool ended_ = false;
};
// At most the first `limit` bytes of the data file: for small files whose size a writer chooses.
IoResult<std::string> read_data_head(const std::string& path, size_t limit);
// At most the first `limit` bytes from `fd`.
IoResult<std::string> read_fd_head(int fd, size_t limit);

// --- Owned files ---
// What an owned path must be: a regular file or a folder.
enum class OwnedKind { File, Folder };
// Opens `path` for reading only when it is surely ours: the last component is not followed when
// it is a link (ELOOP), the open never blocks (O_NONBLOCK), and the open descriptor (not the name,
// which could be swapped after a check) must be of `kind` (else not_regular_file / ENOTDIR) and
// owned by the effective user (else EPERM). A File must also be writable by nobody but its owner
// (else EPERM): a file in a shared folder such as /tmp that another user could have written
// counts as not ours. A Folder's mode is the caller's to set on the descriptor (set_mode), since
// a folder just made under a loose umask is group-writable and still ours.
// Used for release-verify's keys file and, as a Folder, for release-publish's work folder.
IoResult<UniqueFd> open_owned(const std::string& path, OwnedKind kind);
// The whole of an owned file (open_owned with OwnedKind::File).
IoResult<std::string> read_owned_file(const std::string& path);
// fchmod on an open descriptor.
IoResult<Unit> set_mode(const UniqueFd& fd, uint32_t mode);

// --- Output ---
// Writes `line` and a line feed as one piece and flushes, so that a line built from outside text
// reaches the stream in one write, never interleaved with another writer's.
void write_line(std::ostream& os, std::string line);
// write_line for a line made of outside text (names, paths, messages of other programs): its control
// characters are escaped (escape_controls) so that it stays one line.
void write_escaped_line(std::ostream& os, std::string_view text);

// A stream buffer over a file descriptor (standard output in `main`) that keeps the errno of the
// first write that failed, so that a lost line can be reported instead of ignored.
class FdOutBuf : public std::streambuf {
  public:
    explicit FdOutBuf(int fd);
    ~FdOutBuf() override;
    FdOutBuf(const FdOutBuf&) = delete;
    FdOutBuf& operator=(const FdOutBuf&) = delete;
    // The errno of the first failed write, 0 while none failed.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    bool flush_buffer();
    int fd_;
    int error_ = 0;
    std::vector<char> buf_;
};
// The whole file, strictly valid UTF-8; no byte-order mark is stripped.
IoResult<std::string> read_text(const std::string& path);
// open(O_WRONLY|O_CREAT|O_TRUNC, 0666 & ~umask) and a write loop.
IoResult<Unit> write_whole(const std::string& path, std::string_view data);
// Appends `line` (its line feed included) to the text file `path` as a line of its own: when the
// file does not end in a line feed (a line torn by a full disk or a killed writer), a line feed goes
// first, so the torn piece stays a line apart and the new one is whole. The name is opened without
// following a link (ELOOP; on Windows a reparse point is refused) and non-blocking, and must be a
// regular file (else not_regular_file), created 0666 less the umask when absent. The bytes go in one
// write on an append-mode descriptor and never in a second one: concurrent appenders never tear or
// interleave each other's lines, and a short write is an error that leaves a torn line, never a
// piece of this line after someone else's.
IoResult<Unit> append_line(const std::string& path, std::string_view line);
// One read of at most `n` bytes from `fd` (an interrupted read is retried); 0 at the end.
IoResult<size_t> read_fd_some(int fd, char* buf, size_t n);
// The length the system gives for the open file `fd` (fstat; GetFileSizeEx): 0 for anything that is
// not a regular file on a disk.
IoResult<uint64_t> file_length(int fd);
// What the open file held when it was opened: at most file_length(fd) bytes. A file that turns out
// longer (a pseudo file that reports 0 and yields without end, one being appended to) is
// IoErr::changed_while_read(), so no read of a file is without a bound.
IoResult<std::string> read_fd_whole(int fd);
// What `fd` yields until its end, without a bound: read_bytes.
IoResult<std::string> read_fd_to_end(int fd);
// A hint that the untouched buffer [p, p + len) about to be filled is large (Linux: huge pages).
void advise_large_buffer(const char* p, size_t len);
// Writes all of `data` to `fd`, looping on short writes and EINTR.
IoResult<Unit> write_all_fd(int fd, std::string_view data);

// mkdir with parents; an existing folder is success; "" is a no-op success.
IoResult<Unit> create_dir_all(const std::string& path);
// Creates the one folder `path`, whose parent must exist (mkdir, mode 0777 less the umask); an
// existing entry is an error.
IoResult<Unit> create_dir(const std::string& path);
IoResult<Unit> remove_file(const std::string& path);
// Removes a folder tree without following links (fd-relative).
IoResult<Unit> remove_dir_all(const std::string& path);

// Follow links; false on any error.
bool is_file(const std::string& path);
bool is_dir(const std::string& path);
bool exists(const std::string& path);
// Whether anything has this name, a dangling link included (lstat).
bool entry_exists(const std::string& path);

// What a name in a folder is: a regular file, a folder, a link (never followed to tell), or
// anything else (a FIFO, a device, a socket).
enum class NodeKind { File, Dir, Link, Other };
struct DirEntry {
    std::string name;
    NodeKind type;
    // Set only when listing with UnreadableEntries::Keep: the entry (or its type) could not be read.
    // A failure of the listing itself is kept as an entry with an empty name (sorted first).
    std::optional<IoErr> error;
};
// What a listing does with an entry whose type cannot be read: leave it out, or hand it back
// with its error so a walk that must report it can.
enum class UnreadableEntries { Skip, Keep };
// Entries (without "." and "..") sorted by name bytes; the type is from lstat. The error is the
// folder's own (it cannot be opened).
IoResult<std::vector<DirEntry>> list_dir_sorted(const std::string& path,
                                                UnreadableEntries unreadable = UnreadableEntries::Skip);

// How walk_tree goes through a folder tree. Each folder's entries come in name order (bytes), so
// whatever a walk reports comes out the same on every file system.
struct WalkOptions {
    // Enter links to folders too, but each real folder (by device and inode) only the first time the
    // walk's order reaches it: a link to a folder already entered is skipped, so a link loop ends and
    // no folder is walked twice. Off: a link is never entered and is visited like a file.
    bool follow_links = false;
    // Folders with one of these names are neither entered nor visited.
    std::vector<std::string> skip_folders;
    // A folder that cannot be listed ends the walk with its error; off: it contributes nothing.
    bool stop_at_unlistable = false;
};
struct WalkEntry {
    std::string path;  // `root` joined with the walked names
    std::string rel;   // the walked names alone ("a/b.md")
    NodeKind type;     // from lstat
};
// Calls `visit` for every entry below `root` that the walk does not enter: files, links it does not
// follow, and other kinds (readers must not block on a FIFO: see read_regular_file). Entries whose
// lstat fails are left out. Errors only with stop_at_unlistable.
IoResult<Unit> walk_tree(const std::string& root, const WalkOptions& opts,
                         const std::function<void(const WalkEntry&)>& visit);
// A folder as the file system knows it, whatever name reached it: device and inode (volume serial
// and file index on Windows).
struct FolderIdentity {
    uint64_t device;
    uint64_t file;
    bool operator==(const FolderIdentity&) const = default;
};
// The identity of the folder `path` names, links followed; none when it is not a folder.
std::optional<FolderIdentity> folder_identity(const std::string& path);
// Whether a listed entry is to be read as a file: a regular file or a link to one. A link whose
// target cannot be looked at (a dangling link) counts, so that reading it reports why; a FIFO, a
// device, a socket, a folder, or a link to any of those does not.
bool is_regular_entry(const std::string& path, NodeKind type);

IoResult<std::string> realpath_of(const std::string& path);
// Whether `path`, every link on the way followed, lies in the folder `root` (itself followed) or is
// it. Judged by the nearest part of `path` that exists, since what is missing is made below it.
IoResult<bool> stays_inside(const std::string& root, const std::string& path);
IoResult<std::string> current_dir();
// getcwd, or stop with exit 101 and "cwd".
std::string current_dir_or_stop();

}  // namespace quarn

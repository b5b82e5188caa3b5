// Links, folders and hard links made by tests, on each system with its own calls (posix/ and
// windows/fs_fixture.cpp), and the errors each system reports for what tests provoke. A maker
// returns an empty text when it made the entry, else why it could not (for GTEST_SKIP).
#pragma once

#include <cstdint>
#include <string>

#include "base/io.hpp"

namespace quarn::testing {

// A link at `at` to the folder `target`: a symbolic link on Linux, a junction on Windows (the link a
// user makes without privileges; it holds a full path, so a relative `target` is taken from the
// junction's folder).
std::string make_dir_link(const std::string& target, const std::string& at);

// Whether a folder link holds the full path of its target, whatever `make_dir_link` was given (a
// junction does; a symbolic link holds the text it was made with).
extern const bool kDirLinksHoldFullPaths;

// A symbolic link at `at` to the file `target` (which may be missing).
std::string make_file_link(const std::string& target, const std::string& at);

// A FIFO at `path` (Linux only: Windows has no named pipe in the file system).
std::string make_fifo(const std::string& path);

// Whether the file system has FIFOs (Windows has none).
extern const bool kFifos;

// The root folder of the volume the system runs from ("/", "C:\\").
extern const char* const kRootFolder;

// Whether files carry POSIX permission bits (Windows has none).
extern const bool kModeBits;

// The process's file-creation mask set to `mask` for this value's life (Windows has none).
class Umask {
  public:
    explicit Umask(uint32_t mask);
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask();

  private:
    uint32_t saved_ = 0;
};

// The permission bits of `path` (through a link), or -1 when they cannot be read or there are none.
int mode_of(const std::string& path);

bool make_dir(const std::string& path);

// Makes the file read-only for everyone, owner included (mode 0444; the read-only attribute).
bool make_read_only(const std::string& path);

bool make_hard_link(const std::string& existing, const std::string& name);

// What a test provokes whose error is the system's own.
enum class Provoked {
    MissingFile,       // opening a name that is not there
    MissingFolder,     // opening a name below a folder that is not there
    FolderAsFile,      // opening a folder for reading or writing as a file
    LinkAtTheName,     // opening, without following links, a name that is a link
    FileOnTheWay,      // making a folder where a file holds a name on its path
    FolderInTheWay,    // renaming a file over a folder
    ClosedDescriptor,  // writing to a descriptor that was closed
    BrokenPipe,        // a pipe whose other end is gone, as a write fails on it
    PeerLeft,          // writing to a local socket whose peer has left
    NothingListening,  // connecting to a local socket name that nobody listens on
};

// The error this system reports for `what`.
IoErr system_error(Provoked what);

// Whether a file held open stops a rename of it or over it (Windows), or not (Linux).
extern const bool kOpenFilesBlockRenames;

// This system's codes for a failed rename: those a retry waits out (the file busy or shared, access
// denied in the system's two ways) and final ones; and the numbers of the other system's transient
// codes, which mean other, final things here.
struct RenameCodes {
    int busy;
    int denied;
    int other_denied;
    int full;
    int cross_device;
    int foreign_transient[2];
};
extern const RenameCodes kRenameCodes;

// An open handle on a file that does not share deletion: while it is held, Windows refuses a rename
// of the file or over it. Linux has no such hold.
class DeleteBlocker {
  public:
    DeleteBlocker() = default;
    DeleteBlocker(const DeleteBlocker&) = delete;
    DeleteBlocker& operator=(const DeleteBlocker&) = delete;
    ~DeleteBlocker() { release(); }

    // Empty when the file is held, else why it is not.
    std::string hold(const std::string& path);
    bool held() const { return handle_ != nullptr; }
    void release();

  private:
    void* handle_ = nullptr;  // the system's handle while held
};

}  // namespace quarn::testing

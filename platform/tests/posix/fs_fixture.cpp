/*
 * POSIX versions of the test fixture helpers. Links, FIFOs, folders, read-only files and hard
 * links are made with the matching POSIX calls, and each helper reports failure as a non-empty
 * message or as false. The constants describe what this platform supports and which errno values
 * its rename failures carry. Umask swaps the process mask for the object's lifetime. system_error
 * gives the errno this system reports for each provoked situation, and DeleteBlocker has nothing
 * to hold here.
 */
#include "platform/tests/fs_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarn::testing {

std::string make_dir_link(const std::string& target, const std::string& at) {
    // Folder and file links are both plain symbolic links; an empty string means success, and the
    // message carries no errno.
    return ::symlink(target.c_str(), at.c_str()) == 0 ? std::string() : "symlink failed";
}

std::string make_file_link(const std::string& target, const std::string& at) {
    return ::symlink(target.c_str(), at.c_str()) == 0 ? std::string() : "symlink failed";
}

std::string make_fifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0 ? std::string() : "mkfifo failed";
}

// symlink stores the target exactly as given, so a relative target stays relative.
const bool kDirLinksHoldFullPaths = false;
const bool kOpenFilesBlockRenames = false;
// Windows' access-denied (5) and sharing-violation (32) numbers are EIO and EPIPE here.
const RenameCodes kRenameCodes = {EBUSY, EACCES, EPERM, ENOSPC, EXDEV, {EIO, EPIPE}};
const bool kFifos = true;
const char* const kRootFolder = "/";
const bool kModeBits = true;

// umask returns the mask it replaces, which the destructor puts back; nested Umask objects only
// restore the first mask if destroyed in reverse order.
Umask::Umask(uint32_t mask) : saved_(::umask(static_cast<mode_t>(mask))) {}

Umask::~Umask() {
    ::umask(static_cast<mode_t>(saved_));
}

int mode_of(const std::string& path) {
    struct stat st {};
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: a
    // regular file with st_mode 0100644 gives 0644. stat follows links, and any failure gives -1.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool make_dir(const std::string& path) {
    // The 0700 asked for is further reduced by the process umask.
    return ::mkdir(path.c_str(), 0700) == 0;
}

bool make_read_only(const std::string& path) {
    return ::chmod(path.c_str(), 0444) == 0;
}

bool make_hard_link(const std::string& existing, const std::string& name) {
    return ::link(existing.c_str(), name.c_str()) == 0;
}

IoErr system_error(Provoked what) {
    switch (what) {
        case Provoked::MissingFile:
        case Provoked::MissingFolder:
            return IoErr::os(ENOENT);
        case Provoked::FolderAsFile:
        case Provoked::FolderInTheWay:
            return IoErr::os(EISDIR);
        case Provoked::LinkAtTheName:
            return IoErr::os(ELOOP);
        case Provoked::FileOnTheWay:
            return IoErr::os(ENOTDIR);
        case Provoked::ClosedDescriptor:
            return IoErr::os(EBADF);
        case Provoked::BrokenPipe:
        case Provoked::PeerLeft:
            return IoErr::os(EPIPE);
        case Provoked::NothingListening:
            return IoErr::os(ECONNREFUSED);
    }
    // Reached only for a value outside the enumerators.
    return IoErr::os(EINVAL);
}

std::string DeleteBlocker::hold(const std::string&) {
    // Always fails with this message, matching kOpenFilesBlockRenames being false, so there is
    // never anything for release to undo.
    return "an open file does not stop a rename on Linux";
}

void DeleteBlocker::release() {}

}  // namespace quarn::testing

#include "platform/file_lock.hpp"

#include <windows.h>

#include <utility>

#include "platform/windows/base/wide.hpp"
#include "platform/windows/handle.hpp"

namespace quarn::platform {

namespace {

HANDLE handle_value(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr): a handle kept as an integer
}

}  // namespace

IoResult<FileLock> FileLock::acquire(const std::string& lock_path) {
    auto w = win::wide_path(lock_path);
    if (!w) return Err{w.error()};
    // Created when missing, else opened as it is; a reparse point at the name is opened as itself,
    // so neither followed nor replaced, and refused below. The handle is not inherited: a child that
    // outlives the run must not keep holding the lock.
    win::Handle h(CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, win::kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return Err{IoErr::last()};
    auto meta = win::meta_unless_link(h.get());
    if (!meta) return Err{meta.error()};
    if (GetFileType(h.get()) != FILE_TYPE_DISK ||
        win::kind_of(meta->attributes, meta->reparse_tag) != NodeKind::File)
        return Err{IoErr::not_regular_file()};
    OVERLAPPED whole{};
    if (!LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return Err{IoErr::last()};
    return FileLock(reinterpret_cast<std::intptr_t>(h.release()));
}

void FileLock::release() {
    if (handle_ == -1) return;
    HANDLE h = handle_value(std::exchange(handle_, -1));
    // Unlocked before the close: a closed handle's locks go only when the system gets to them.
    OVERLAPPED whole{};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
}

}  // namespace quarn::platform

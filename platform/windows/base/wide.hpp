// The Windows calls speak UTF-16; the program speaks UTF-8. Conversions at that border, and the
// descriptor model: a descriptor (an `int` across the program) is a C runtime descriptor that owns
// one Windows handle, so standard streams, files and pipes share one currency.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/io.hpp"

namespace quarn::win {

// One handle, closed when the value goes. Calls report "none" as null or INVALID_HANDLE_VALUE, each
// its own way: both count as none here.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        std::swap(h_, o.h_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_) CloseHandle(h_);
    }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }

  private:
    HANDLE h_ = nullptr;
};

// UTF-8 to UTF-16; invalid UTF-8 becomes U+FFFD (the program's own texts are valid).
std::wstring widen(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view s);
// UTF-16 to UTF-8, an unpaired surrogate written as the three bytes its value would take, which
// no UTF-8 reader accepts: text that is not valid Unicode stays recognisably invalid.
std::string narrow_wtf8(std::wstring_view s);
// A path for the wide file calls: forward slashes become backslashes, and a path longer than the
// old limit (247 UTF-16 units) is made absolute and given in its "\\?\" form ("\\?\UNC\" for a
// share), which the calls take at any length. An embedded NUL is an error (InvalidInput), never a
// shorter name.
IoResult<std::wstring> wide_path(const std::string& path);
// The absolute form of `path` (GetFullPathNameW), in a buffer as large as the call asks for.
IoResult<std::wstring> full_path(const std::wstring& path);

// Fills `buf` through `call(buffer, room)`, a system call that writes a text and gives its length,
// or, when the room is too small, the room it needs (its NUL included): asked again with that room
// until the text fits. False when the call gives 0 (GetLastError says why).
template <class Call>
bool fill_growing(std::wstring& buf, Call call) {
    buf.assign(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = call(buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return false;
        if (n < buf.size()) {
            buf.resize(n);
            return true;
        }
        buf.resize(n);
    }
}

// The handle a descriptor owns (INVALID_HANDLE_VALUE for a closed one).
HANDLE handle_of(int fd);
// A descriptor that owns `h` from now on; on failure `h` is closed and the error returned.
IoResult<UniqueFd> adopt_handle(HANDLE h);

}  // namespace quarn::win

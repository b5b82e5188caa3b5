/*
 * Closes a descriptor through the C runtime's _close, ignoring its result.
 */
#include <io.h>

#include "base/unique_fd.hpp"

namespace quarn {

void close_fd(int fd) {
    _close(fd);
}

}  // namespace quarn

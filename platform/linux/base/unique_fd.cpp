/*
 * Closes a descriptor; any error that close reports is dropped.
 */
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace quarn {

void close_fd(int fd) {
    ::close(fd);
}

}  // namespace quarn

// What the Linux file facilities share, in base's own half and in platform's: the kind of an entry
// by its mode, one mapping for every listing and metadata call.
#pragma once

#include <sys/stat.h>

#include "base/io.hpp"

namespace quarn {

// The kind of an entry by its mode, as lstat (or a call that does not follow a link) gives it.
inline NodeKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return NodeKind::File;
    if (S_ISDIR(mode)) return NodeKind::Dir;
    if (S_ISLNK(mode)) return NodeKind::Link;
    return NodeKind::Other;
}

}  // namespace quarn

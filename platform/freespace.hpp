// Free space of the volume that holds a folder.
#pragma once

#include <cstdint>
#include <string>

#include "base/io.hpp"

namespace quarn::platform {

// The bytes an unprivileged user may still write on the volume that holds `path` (saturated at
// the u64 maximum). A path that does not exist is measured on its nearest existing ancestor, as
// the volume it would be created on; an empty path is an error (ENOENT).
IoResult<uint64_t> free_space_bytes(const std::string& path);

}  // namespace quarn::platform

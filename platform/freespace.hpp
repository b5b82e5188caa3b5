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

// Each system's half of free_space_bytes (platform/<system>/freespace.cpp), which walks up from
// the absolute path to the nearest folder that exists.
// `path` made absolute against the current folder.
IoResult<std::string> absolute_path(const std::string& path);
// The bytes an unprivileged user may still write on the volume that holds the existing entry
// `at`; a missing `at` is an error of kind NotFound, one below a file NotADirectory.
IoResult<uint64_t> volume_free_bytes(const std::string& at);

}  // namespace quarn::platform

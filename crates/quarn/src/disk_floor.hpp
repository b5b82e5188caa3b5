// disk-floor: the free-disk preflight CI jobs run before heavy work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "quarn/src/ctx.hpp"
#include "quarn/src/words.hpp"

namespace quarn {

// "/" for a path that exists or is absolute (a Linux path has no drive); otherwise the path itself.
std::string drive_label(const std::string& path);

// "disk preflight: drive={} free_bytes={} floor_bytes={}", then " label={}" when a label is given.
std::string preflight_line(std::string_view drive, uint64_t free_bytes, uint64_t floor_bytes,
                           const std::optional<std::string>& label);

using FreeSpaceFn = std::function<IoResult<uint64_t>(const std::string& path)>;

// disk_floor with the free-space probe given, so the comparison can be tested at exact values.
void disk_floor_with(Ctx& ctx, const Words& words, const FreeSpaceFn& free_space);

}  // namespace quarn

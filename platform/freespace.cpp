// The walk up to the folder that exists, over each system's own measure of one volume
// (platform/<system>/freespace.cpp).
#include "platform/freespace.hpp"

#include <utility>

#include "base/path.hpp"

namespace quarn::platform {

IoResult<uint64_t> free_space_bytes(const std::string& path) {
    if (path.empty()) return Err{IoErr::of_kind(IoKind::NotFound)};
    auto at = absolute_path(path);
    if (!at) return Err{at.error()};
    for (;;) {
        auto free = volume_free_bytes(*at);
        if (free) return free;
        // A missing folder, or a file, is measured on the folder that holds it.
        const IoErr& e = free.error();
        if (!e.is_os(IoKind::NotFound) && !e.is_os(IoKind::NotADirectory)) return free;
        auto up = parent(*at);
        if (!up) return free;
        *at = std::move(*up);
    }
}

}  // namespace quarn::platform

#include "quarn/src/cargo_target.hpp"

#include "base/path.hpp"

namespace quarn {

std::string cargo_target_dir(std::string_view root, const std::optional<std::string>& value) {
    if (!value || value->empty()) return join(root, "target");
    // join keeps an absolute value as it is.
    return join(root, *value);
}

std::string cli_target_dir(std::string_view root, const std::optional<std::string>& value) {
    return join(cargo_target_dir(root, value), "debug");
}

}  // namespace quarn

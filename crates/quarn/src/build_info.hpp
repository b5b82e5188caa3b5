// Values recorded when the program is built; each executable links its own definition.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quarn {

// The task runner's package folder (crates/quarn inside the work tree), absolute.
std::string_view recorded_package_dir();
// The cargo executable found when the program was built, absolute.
std::string_view recorded_cargo();
// The bound on each wait for the node daemon's broker when the build sets one other than the
// product's: the test build shortens it so runs against a silent test broker end quickly.
std::optional<std::chrono::milliseconds> recorded_broker_wait_bound();

}  // namespace quarn

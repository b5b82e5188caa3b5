// Values recorded when the program is built; each executable links its own definition.
#pragma once

#include <string_view>

namespace quarn {

// The task runner's package folder (crates/quarn inside the work tree), absolute.
std::string_view recorded_package_dir();
// The cargo executable found when the program was built, absolute.
std::string_view recorded_cargo();

}  // namespace quarn

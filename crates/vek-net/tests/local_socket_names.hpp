// Local-socket names for tests: one per call and process, so that no two tests, nor two runs side by
// side, ever meet on a name.
#pragma once

#include <string>

#include "platform/proc_probe.hpp"

namespace quarn::testing {

inline std::string fresh_socket_name(const char* what) {
    static int n = 0;
    return std::string("quarn-test-") + what + "-" + std::to_string(platform::current_pid()) + "-" +
           std::to_string(++n);
}

}  // namespace quarn::testing

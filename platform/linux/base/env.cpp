// The process's own environment, as the C runtime holds it.
#include "base/env.hpp"

extern char** environ;

namespace quarn {

Env Env::from_process() {
    Env e;
    for (char** p = environ; p && *p; ++p) {
        std::string_view kv(*p);
        size_t eq = kv.find('=', 1);  // a name may start with "=" on some systems
        if (eq == std::string_view::npos) continue;
        e.set(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return e;
}

}  // namespace quarn

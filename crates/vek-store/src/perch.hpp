// The node's home folder and the paths of its `identity` folder. Nothing is cached: every call
// reads the environment it is given again.
#pragma once

#include <string>

#include "base/env.hpp"

namespace quarn {

// VEK_HOME when set, UTF-8 and not empty; else the system's default (platform/home.hpp). Without
// one the run stops (exit 101) with the message that names the variables. The text is kept as is:
// the broker's socket name is derived from it.
std::string home_dir(const Env& env);

std::string identity_dir(const Env& env);     // <home>/identity
std::string node_key_path(const Env& env);    // <home>/identity/node.key
std::string roster_path(const Env& env);      // <home>/identity/roster.json
std::string peer_addrs_path(const Env& env);  // <home>/identity/peer-addrs.json

}  // namespace quarn

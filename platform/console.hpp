// The process-wide set-up that only main does, once, before any command runs.
#pragma once

namespace quarn::platform {

// The descriptor of the standard output stream.
inline constexpr int kStdoutFd = 1;

// A closed pipe on stdout becomes a write error to report, not a silent death; the statuses of
// children stay obtainable whatever the parent set up.
void set_up_process_signals();

}  // namespace quarn::platform

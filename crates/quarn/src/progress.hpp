// One line of progress on a terminal, redrawn in place: the first text at once, later ones at most
// ten times a second, and erased before anything else is written there.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace quarn {

class ProgressLine {
  public:
    // `clock_ns` is a monotonic clock in nanoseconds.
    ProgressLine(std::ostream& term, std::function<uint64_t()> clock_ns);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { erase(); }

    void show(const std::string& text);
    // Leaves the line blank with the cursor at its start; nothing when nothing is drawn.
    void erase();

  private:
    std::ostream& term_;
    std::function<uint64_t()> clock_ns_;
    uint64_t drawn_at_ = 0;
    size_t width_ = 0;  // of the text on the line now; 0 when none is
    bool drawn_ = false;
};

}  // namespace quarn

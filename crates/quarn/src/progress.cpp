#include "quarn/src/progress.hpp"

#include <utility>

namespace quarn {

namespace {

constexpr uint64_t kRedrawNs = 100'000'000;

}  // namespace

ProgressLine::ProgressLine(std::ostream& term, std::function<uint64_t()> clock_ns)
    : term_(term), clock_ns_(std::move(clock_ns)) {}

void ProgressLine::show(const std::string& text) {
    uint64_t now = clock_ns_();
    if (drawn_ && now - drawn_at_ < kRedrawNs) return;
    drawn_ = true;
    drawn_at_ = now;
    // Carriage return and blanks, not terminal escapes: a Windows console shows them as they are.
    std::string line = "\r" + text;
    if (text.size() < width_) line.append(width_ - text.size(), ' ');
    term_ << line << std::flush;
    width_ = text.size();
}

void ProgressLine::erase() {
    if (width_ == 0) return;
    term_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
}

}  // namespace quarn

// A search asked again and again for positions that mostly grow, answered without walking the text
// once per question.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace quarn {

// Where a text (a flag, a needle, a marker) next occurs at or after a position, for positions asked
// in growing order (as they come in text order): the place found stands until a position passes it,
// so many positions before one far occurrence, or before none, cost one search. A smaller position
// than the last one searches again.
class ForwardFind {
  public:
    // `search`: the first place at or after its argument, or npos. `length`: the length of the text.
    ForwardFind(std::function<size_t(size_t)> search, size_t length)
        : search_(std::move(search)), length_(length) {}

    size_t at_or_after(size_t p) {
        if (p < from_ || (at_ != std::string_view::npos && at_ < p)) at_ = search_(p);
        from_ = p;
        return at_;
    }
    // Whether the text occurs whole within [start, end).
    bool within(size_t start, size_t end) {
        const size_t at = at_or_after(start);
        return at != std::string_view::npos && at + length_ <= end;
    }

  private:
    std::function<size_t(size_t)> search_;
    size_t length_;
    size_t from_ = std::string_view::npos, at_ = std::string_view::npos;
};

// The places of `needle` itself in `text` (which the finder borrows).
inline ForwardFind plain_finds(std::string_view text, std::string_view needle) {
    return ForwardFind([text, needle](size_t p) { return text.find(needle, p); }, needle.size());
}

}  // namespace quarn

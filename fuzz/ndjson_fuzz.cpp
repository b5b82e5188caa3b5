// Fuzzes the NDJSON decoder with a small line cap: the input, cut into pushes at points taken from
// its first byte, must decode to the same records as in one push, the buffer never holds more than
// the cap, and every record returned encodes to a line that decodes to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vek-net/src/update.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarn;
    if (size == 0) return 0;
    const size_t cap = 16 + data[0] % 240;
    const size_t step = 1 + data[0] % 7;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    NdjsonDecoder whole(cap);
    auto all = whole.push(text);
    check(whole.buffered() <= cap);

    NdjsonDecoder pieces(cap);
    std::vector<UpdRecord> got;
    for (size_t at = 0; at < text.size(); at += step) {
        auto part = pieces.push(text.substr(at, step));
        check(pieces.buffered() <= cap);
        got.insert(got.end(), part.begin(), part.end());
    }
    check(got == all);

    for (const UpdRecord& r : all) {
        std::string line = encode_ndjson(r);
        auto back = decode_upd_line(std::string_view(line).substr(0, line.size() - 1));
        check(back.ok() && *back == r);
    }
    return 0;
}

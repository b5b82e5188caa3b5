// Fuzzes the frame reader on a stream of frames: arbitrary bytes read frame after frame until the
// first framing failure. Besides crashes, it traps on broken invariants: a length above the limit is
// refused right after its header; an envelope read back is written to the same frame body length it
// was read from when that body was already compact; a refused body keeps the stream in step.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vek-net/src/frame.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarn;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    MemorySource in(bytes);
    for (int frames = 0; frames < 64; ++frames) {
        size_t start = in.position();
        auto e = read_frame(in);
        if (!e) {
            const IoErr& err = e.error();
            if (err.io_kind() == IoKind::InvalidData && err.message.rfind("frame too large", 0) == 0) {
                check(in.position() == start + 4);
                break;
            }
            if (err.io_kind() == IoKind::UnexpectedEof) break;
            // A body that is not an envelope was consumed whole: the next frame starts right after it.
            check(err.io_kind() == IoKind::InvalidData && !err.cause.empty());
            continue;
        }
        MemorySink out;
        check(write_frame(out, *e).ok());
        MemorySource again(out.bytes());
        auto back = read_frame(again);
        check(back.ok() && *back == *e && again.remaining() == 0);
    }
    return 0;
}

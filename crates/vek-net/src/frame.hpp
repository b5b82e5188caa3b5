// The frames of the node daemon's IPC channel: a 4-byte big-endian body length, then the body, one
// Envelope as compact JSON. No delimiter, no checksum. The codec is stateless and never
// resynchronises: after a framing failure (a length above the limit, an early end, an OS error) the
// stream is out of step and its owner should drop it; a body that is not a valid envelope keeps the
// framing in step.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/io.hpp"
#include "vek-daemon/src/msg.hpp"
#include "vek-net/src/stream.hpp"

namespace quarn {

// The largest body either direction takes (16 MiB); the test is "length > MAX_FRAME_BYTES".
inline constexpr uint32_t MAX_FRAME_BYTES = 16'777'216;

// Reads one frame. The stream's own error comes back unchanged (an end inside the header or the body
// is UnexpectedEof). A length above the limit is InvalidData "frame too large: {N} bytes", found
// right after the 4 header bytes, before anything is allocated. A body that is not one envelope is
// InvalidData with the JSON reader's message (and position) as message and cause.
IoResult<Envelope> read_frame(ByteSource& in);

// The two halves of read_frame for a reader that buffers bytes itself. The body length the 4 header
// bytes announce, or the "frame too large" error; and the envelope a whole body holds, or the
// InvalidData read_frame gives for it.
IoResult<uint32_t> frame_body_length(const char* head);
IoResult<Envelope> decode_frame_body(std::string_view body);

// Serialises the envelope first; a body above the limit is InvalidData "frame too large: {len}
// bytes" and nothing is written. Then header and body in one write, and a flush; the first failure
// is returned unchanged (a failure part-way leaves what was written on the stream).
IoResult<Unit> write_frame(ByteSink& out, const Envelope& e);

// The header and body write_frame puts on the stream, or the "frame too large" error.
IoResult<std::string> encode_frame(const Envelope& e);

}  // namespace quarn

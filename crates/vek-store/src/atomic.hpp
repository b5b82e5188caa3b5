// Whole-file replacement that a concurrent reader never sees half done: the new contents go to a
// temporary sibling ("{name}.tmp.{pid}-{seq}", the name cut when it is long) which is then renamed over the
// target. The rename is retried briefly on errors that another process holding the file can cause. The
// temporary file is always created new and never through a link (a taken name moves on to the next sequence
// value), and it is removed after any failure. A link at the target itself is replaced, never followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "platform/file_lock.hpp"

namespace quarn {

enum class Durable { No, Yes };

// Each returns success, or the error of the step that failed (create, write, flush, close or the
// final rename). The target's folder must exist; it is neither created nor flushed. `mode` is the
// permission of a newly created file (default 0666, less the umask).
IoResult<Unit> write_atomic(const std::string& path, std::string_view bytes,
                            std::optional<uint32_t> mode = {});
IoResult<Unit> write_atomic_text(const std::string& path, std::string_view text,
                                 std::optional<uint32_t> mode = {});
// As above, with the temporary file flushed to the disk (fsync) before it takes the target's name.
IoResult<Unit> write_atomic_durable(const std::string& path, std::string_view bytes,
                                    std::optional<uint32_t> mode = {});
IoResult<Unit> write_atomic_durable_text(const std::string& path, std::string_view text,
                                         std::optional<uint32_t> mode = {});

// Writes a temporary file's contents to its descriptor, in as many pieces as it likes.
using TempFill = std::function<IoResult<Unit>(int fd)>;

// As write_atomic, with the contents written by `fill`: for contents too large to hold at once. A
// failure of `fill` removes the temporary file and is returned; the target is left as it was.
IoResult<Unit> write_atomic_streamed(const std::string& path, const TempFill& fill);

// Serialises a read-modify-write of `path` among concurrent runs: waits for the exclusive lock of
// "{path}.lock" beside it (created 0600 when missing, never through a link, never deleted) and holds
// it until the value is dropped. Take it before the read and drop it after the write, so that no run
// writes over an update it has not read. The folder must exist. Once the lock is held, the
// temporary files of `path` that writers killed before their rename left (see atomic_temp_path)
// are removed: every writer of such a file holds the lock, so none of them is a live one's.
IoResult<platform::FileLock> lock_for_update(const std::string& path);

// The steps the replacement takes from the system, replaceable in tests.
struct AtomicFs {
    // 0 on success, else the system's error code.
    std::function<int(const std::string& from, const std::string& to)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;

    static const AtomicFs& real();
};

inline constexpr unsigned kRenameAttempts = 10;

// Creates "{name}.tmp.{pid}-{seq}" beside `path` exclusively (O_EXCL|O_NOFOLLOW; a taken name moves
// on to the next sequence value), writes `bytes` (and fsyncs when durable) and closes it. Returns
// its path; on failure the file is removed and the error of the failed step returned.
IoResult<std::string> write_temp_sibling(const std::string& path, std::string_view bytes, Durable durable,
                                         std::optional<uint32_t> mode);
// The same with the contents written by `fill`.
IoResult<std::string> write_temp_sibling_with(const std::string& path, const TempFill& fill, Durable durable,
                                              std::optional<uint32_t> mode);

// Creates `path` with `bytes`, durably, only when nothing has that name yet: the finished
// temporary file is linked to it (link(2)), so the file appears complete or not at all, and of
// several concurrent creators exactly one succeeds; the others get EEXIST (also for a dangling
// link at `path`). The temporary name is removed in every case.
IoResult<Unit> write_new_durable(const std::string& path, std::string_view bytes,
                                 std::optional<uint32_t> mode = {});

// The whole replacement; `write_atomic` and its variants call it with AtomicFs::real().
IoResult<Unit> write_atomic_inner(const std::string& path, std::string_view bytes, Durable durable,
                                  std::optional<uint32_t> mode, const AtomicFs& fs);

// "{name}.tmp.{pid}-{seq}" beside `path`; the name is "epoch" when the path has no file name or it
// is not valid UTF-8. When the whole would be longer than 255 bytes, the name is cut at a
// character boundary so that it fits.
std::string atomic_temp_path(const std::string& path, uint64_t pid, uint64_t seq);

// Takes the next value of the process-wide sequence (every call of a variant takes one).
uint64_t next_atomic_sequence();

// Errors another holder of the file can cause and that go away by themselves.
bool is_transient_fs_error(const IoErr& e);

// The pause after `failed` failed attempts: min(2 x failed, 50) ms.
std::chrono::milliseconds backoff_delay(unsigned failed);

// Runs `op` (returning IoResult<Unit>) up to `max_attempts` times, sleeping backoff_delay(n) with
// `sleep` after the n-th failure while the error is transient. Returns the last result.
template <class Op, class Sleep>
IoResult<Unit> retry_transient(unsigned max_attempts, Op&& op, Sleep&& sleep) {
    unsigned failed = 0;
    for (;;) {
        IoResult<Unit> r = op();
        if (r) return r;
        ++failed;
        if (failed >= max_attempts || !is_transient_fs_error(r.error())) return r;
        sleep(backoff_delay(failed));
    }
}

// The rename over an existing target, retried as above.
IoResult<Unit> rename_with_retry(const std::string& from, const std::string& to, const AtomicFs& fs);

}  // namespace quarn

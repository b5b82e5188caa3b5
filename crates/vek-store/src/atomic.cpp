#include "vek-store/src/atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "base/path.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace quarn {

namespace {

std::atomic<uint64_t> g_sequence{0};

int real_rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void real_sleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

IoResult<Unit> write_temp(const std::string& tmp, std::string_view bytes, Durable durable,
                          std::optional<mode_t> mode) {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.value_or(0666)));
    if (!fd) return Err{IoErr::last()};
    // A leftover file of that name keeps its old permissions through O_TRUNC; a requested mode is
    // about who may read the contents, so it is applied either way.
    if (mode && ::fchmod(fd.get(), *mode) != 0) return Err{IoErr::last()};
    if (auto w = write_all_fd(fd.get(), bytes); !w) return w;
    if (durable == Durable::yes) {
        while (::fsync(fd.get()) != 0) {
            if (errno != EINTR) return Err{IoErr::last()};
        }
    }
    if (::close(fd.release()) != 0) return Err{IoErr::last()};
    return Unit{};
}

}  // namespace

const AtomicFs& AtomicFs::real() {
    static const AtomicFs fs{real_rename, real_sleep};
    return fs;
}

uint64_t next_atomic_sequence() {
    return g_sequence.fetch_add(1, std::memory_order_relaxed);
}

std::string atomic_temp_path(const std::string& path, uint64_t pid, uint64_t seq) {
    auto name = file_name(path);
    std::string tmp_name = name && is_utf8(*name) ? *name : std::string("epoch");
    tmp_name += ".tmp.";
    tmp_name += std::to_string(pid);
    tmp_name += '-';
    tmp_name += std::to_string(seq);
    // The temporary file takes the target's place in its folder; a path without a file name
    // gets it appended.
    if (!name) return join(path, tmp_name);
    return join(parent(path).value_or(std::string()), tmp_name);
}

bool is_transient_fs_error(const IoErr& e) {
    if (e.invalid_utf8) return false;
    return e.code == EACCES || e.code == EPERM || e.code == EBUSY;
}

std::chrono::milliseconds backoff_delay(unsigned failed) {
    return std::chrono::milliseconds(std::min<uint64_t>(2ull * failed, 50));
}

IoResult<Unit> rename_with_retry(const std::string& from, const std::string& to, const AtomicFs& fs) {
    return retry_transient(
        kRenameAttempts,
        [&]() -> IoResult<Unit> {
            if (int e = fs.rename(from, to)) return Err{IoErr::os(e)};
            return Unit{};
        },
        fs.sleep);
}

IoResult<Unit> write_atomic_inner(const std::string& path, std::string_view bytes, Durable durable,
                                  std::optional<mode_t> mode, const AtomicFs& fs) {
    uint64_t seq = next_atomic_sequence();
    std::string tmp = atomic_temp_path(path, static_cast<uint64_t>(::getpid()), seq);
    // A failed write leaves its temporary file behind: the error is what the caller needs, and the
    // name is unique to this process and call.
    if (auto w = write_temp(tmp, bytes, durable, mode); !w) return w;
    auto r = rename_with_retry(tmp, path, fs);
    if (!r) (void)::unlink(tmp.c_str());
    return r;
}

IoResult<Unit> write_atomic(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    return write_atomic_inner(path, bytes, Durable::no, mode, AtomicFs::real());
}

IoResult<Unit> write_atomic_text(const std::string& path, std::string_view text, std::optional<mode_t> mode) {
    return write_atomic_inner(path, text, Durable::no, mode, AtomicFs::real());
}

IoResult<Unit> write_atomic_durable(const std::string& path, std::string_view bytes,
                                    std::optional<mode_t> mode) {
    return write_atomic_inner(path, bytes, Durable::yes, mode, AtomicFs::real());
}

IoResult<Unit> write_atomic_durable_text(const std::string& path, std::string_view text,
                                         std::optional<mode_t> mode) {
    return write_atomic_inner(path, text, Durable::yes, mode, AtomicFs::real());
}

}  // namespace quarn

#include "vek-store/src/atomic.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "base/path.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "platform/file.hpp"
#include "platform/proc_probe.hpp"

namespace quarn {

namespace {

std::atomic<uint64_t> g_sequence{0};

int real_rename(const std::string& from, const std::string& to) {
    auto r = platform::rename_path(from, to);
    return r ? 0 : r.error().code;
}

void real_sleep(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

// How many taken temporary names are stepped over before giving up: a name is only taken by a
// leftover of this process id or by something planted there.
constexpr unsigned kTempNameAttempts = 1000;

IoResult<Unit> fill_temp(UniqueFd fd, std::string_view bytes, Durable durable, std::optional<uint32_t> mode) {
    // The file is new, so the mode given to open() applies less the umask; a requested mode is
    // about who may read the contents and is set exactly.
    if (mode) TRY(set_mode(fd, *mode));
    if (auto w = write_all_fd(fd.get(), bytes); !w) return w;
    if (durable == Durable::Yes) TRY(platform::sync_file(fd));
    return platform::close_file(std::move(fd));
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
    return platform::is_transient_rename_error(e);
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

IoResult<std::string> write_temp_sibling(const std::string& path, std::string_view bytes, Durable durable,
                                         std::optional<uint32_t> mode) {
    for (unsigned attempt = 0;; ++attempt) {
        std::string tmp = atomic_temp_path(path, platform::current_pid(), next_atomic_sequence());
        // Created new, never opened through a link: a name planted in a shared folder (a link to
        // another user's file) must not receive the contents.
        auto fd = platform::create_new_file(tmp, mode.value_or(0666));
        if (!fd) {
            if (fd.error().is_os(IoKind::AlreadyExists) && attempt + 1 < kTempNameAttempts) continue;
            return Err{fd.error()};
        }
        if (auto w = fill_temp(std::move(*fd), bytes, durable, mode); !w) {
            (void)remove_file(tmp);
            return Err{w.error()};
        }
        return tmp;
    }
}

IoResult<Unit> write_atomic_inner(const std::string& path, std::string_view bytes, Durable durable,
                                  std::optional<uint32_t> mode, const AtomicFs& fs) {
    auto tmp = write_temp_sibling(path, bytes, durable, mode);
    if (!tmp) return Err{tmp.error()};
    auto r = rename_with_retry(*tmp, path, fs);
    if (!r) (void)remove_file(*tmp);
    return r;
}

IoResult<platform::FileLock> lock_for_update(const std::string& path) {
    return platform::FileLock::acquire(path + ".lock");
}

IoResult<Unit> write_new_durable(const std::string& path, std::string_view bytes,
                                 std::optional<uint32_t> mode) {
    auto tmp = write_temp_sibling(path, bytes, Durable::Yes, mode);
    if (!tmp) return Err{tmp.error()};
    // link(2) gives the finished file the target's name only when nothing has that name (a
    // dangling link there counts as taken), so of two creators exactly one succeeds.
    IoResult<Unit> r = Unit{};
    if (auto l = platform::link_path(*tmp, path); !l) r = Err{l.error()};
    (void)remove_file(*tmp);
    return r;
}

IoResult<Unit> write_atomic(const std::string& path, std::string_view bytes, std::optional<uint32_t> mode) {
    return write_atomic_inner(path, bytes, Durable::No, mode, AtomicFs::real());
}

IoResult<Unit> write_atomic_text(const std::string& path, std::string_view text,
                                 std::optional<uint32_t> mode) {
    return write_atomic_inner(path, text, Durable::No, mode, AtomicFs::real());
}

IoResult<Unit> write_atomic_durable(const std::string& path, std::string_view bytes,
                                    std::optional<uint32_t> mode) {
    return write_atomic_inner(path, bytes, Durable::Yes, mode, AtomicFs::real());
}

IoResult<Unit> write_atomic_durable_text(const std::string& path, std::string_view text,
                                         std::optional<uint32_t> mode) {
    return write_atomic_inner(path, text, Durable::Yes, mode, AtomicFs::real());
}

}  // namespace quarn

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

IoResult<Unit> fill_temp(UniqueFd fd, const TempFill& fill, Durable durable, std::optional<uint32_t> mode) {
    // The file is new, so the mode given to open() applies less the umask; a requested mode is
    // about who may read the contents and is set exactly.
    if (mode) TRY(set_mode(fd, *mode));
    if (auto w = fill(fd.get()); !w) return w;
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

namespace {

// The longest name a folder entry can take, in bytes.
constexpr size_t kMaxNameBytes = 255;

// The name a target's temporary files are named after: its own, or "epoch" when it has none or
// it is not UTF-8.
std::string temp_base_name(const std::string& path) {
    auto name = file_name(path);
    return name && is_utf8(*name) ? *name : std::string("epoch");
}

// `name` and `suffix` (".tmp.{pid}-{seq}"), with the name cut at a character boundary when the
// whole would be longer than a folder entry can be: a target with a long but legal name must not
// fail only because its temporary name is longer.
std::string temp_name(std::string_view name, std::string_view suffix) {
    std::string out(take_bytes(name, kMaxNameBytes - std::min(suffix.size(), kMaxNameBytes)));
    out += suffix;
    return out;
}

bool is_decimal(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(c); });
}

// Whether the folder entry `entry` is a temporary file of the target named `name`: "{name}.tmp.…",
// or the cut form a long name's temporary file takes.
bool is_temp_sibling(std::string_view entry, const std::string& name) {
    if (entry.starts_with(name + ".tmp.")) return true;
    size_t at = entry.rfind(".tmp.");
    if (at == std::string_view::npos) return false;
    std::string_view suffix = entry.substr(at);
    std::string_view numbers = suffix.substr(5);
    size_t dash = numbers.find('-');
    return dash != std::string_view::npos && is_decimal(numbers.substr(0, dash)) &&
           is_decimal(numbers.substr(dash + 1)) && temp_name(name, suffix) == entry;
}

// Removes the temporary files that writers of `path` killed between writing and renaming left
// beside it. Only a holder of the file's update lock may call it: every writer of such a file
// holds that lock, so no live writer owns one of them. A failure leaves the file, as before.
void remove_stale_temp_siblings(const std::string& path) {
    const std::string name = temp_base_name(path);
    std::string folder = file_name(path) ? parent(path).value_or(std::string()) : path;
    if (folder.empty()) folder = ".";
    auto entries = list_dir_sorted(folder);
    if (!entries) return;
    for (const DirEntry& e : *entries)
        if (e.type == NodeKind::File && is_temp_sibling(e.name, name))
            (void)remove_file(join(folder, e.name));
}

}  // namespace

std::string atomic_temp_path(const std::string& path, uint64_t pid, uint64_t seq) {
    std::string tmp_name =
        temp_name(temp_base_name(path), ".tmp." + std::to_string(pid) + '-' + std::to_string(seq));
    // The temporary file takes the target's place in its folder; a path without a file name
    // gets it appended.
    if (!file_name(path)) return join(path, tmp_name);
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
    return write_temp_sibling_with(
        path, [bytes](int fd) { return write_all_fd(fd, bytes); }, durable, mode);
}

IoResult<std::string> write_temp_sibling_with(const std::string& path, const TempFill& fill, Durable durable,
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
        if (auto w = fill_temp(std::move(*fd), fill, durable, mode); !w) {
            (void)remove_file(tmp);
            return Err{w.error()};
        }
        return tmp;
    }
}

namespace {

// The finished temporary file takes the target's name; when it cannot, it goes.
IoResult<Unit> rename_temp_over(const IoResult<std::string>& tmp, const std::string& path,
                                const AtomicFs& fs) {
    if (!tmp) return Err{tmp.error()};
    auto r = rename_with_retry(*tmp, path, fs);
    if (!r) (void)remove_file(*tmp);
    return r;
}

}  // namespace

IoResult<Unit> write_atomic_inner(const std::string& path, std::string_view bytes, Durable durable,
                                  std::optional<uint32_t> mode, const AtomicFs& fs) {
    return rename_temp_over(write_temp_sibling(path, bytes, durable, mode), path, fs);
}

IoResult<Unit> write_atomic_streamed(const std::string& path, const TempFill& fill) {
    return rename_temp_over(write_temp_sibling_with(path, fill, Durable::No, {}), path, AtomicFs::real());
}

IoResult<platform::FileLock> lock_for_update(const std::string& path) {
    auto lock = platform::FileLock::acquire(path + ".lock");
    if (lock) remove_stale_temp_siblings(path);
    return lock;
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

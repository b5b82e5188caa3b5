// The OS-independent part of base/io.hpp: output streams, text checks, the read loops and the
// creation of folders with their parents, over the file functions and the one-folder creation that
// each system implements (platform/<system>/base/io.cpp).
#include "base/io.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"

namespace quarn {

IoResult<std::string> read_regular_file(const std::string& path) {
    auto fd = open_data_file(path);
    if (!fd) return Err{fd.error()};
    return read_fd_whole(fd->get());
}

IoResult<std::string> read_owned_file(const std::string& path) {
    auto fd = open_owned(path, OwnedKind::File);
    if (!fd) return Err{fd.error()};
    return read_fd_whole(fd->get());
}

IoResult<std::string> read_regular_text(const std::string& path) {
    auto r = read_regular_file(path);
    if (!r) return r;
    if (!is_utf8(*r)) return Err{IoErr::utf8()};
    return r;
}

void write_line(std::ostream& os, std::string line) {
    line += '\n';
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
    os.flush();
}

void write_escaped_line(std::ostream& os, std::string_view text) {
    write_line(os, escape_controls(text));
}

FdOutBuf::FdOutBuf(int fd) : fd_(fd), buf_(1 << 16) {
    setp(buf_.data(), buf_.data() + buf_.size());
}

FdOutBuf::~FdOutBuf() {
    flush_buffer();
}

bool FdOutBuf::flush_buffer() {
    std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(buf_.data(), buf_.data() + buf_.size());
    if (pending.empty()) return error_ == 0;
    // After a failure nothing more is written: the first error is the one to report.
    if (error_ != 0) return false;
    if (auto w = write_all_fd(fd_, pending); !w) {
        error_ = w.error().code;
        return false;
    }
    return true;
}

FdOutBuf::int_type FdOutBuf::overflow(int_type ch) {
    if (!flush_buffer()) return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize FdOutBuf::xsputn(const char* s, std::streamsize n) {
    auto room = epptr() - pptr();
    if (n <= room) {
        std::copy(s, s + n, pptr());
        pbump(static_cast<int>(n));
        return n;
    }
    // A piece larger than the room left goes out with what is buffered, in one write, so that
    // a long line is never split between two writes at the buffer's edge.
    std::string whole(pbase(), static_cast<size_t>(pptr() - pbase()));
    whole.append(s, static_cast<size_t>(n));
    setp(buf_.data(), buf_.data() + buf_.size());
    if (error_ != 0) return 0;
    if (auto w = write_all_fd(fd_, whole); !w) {
        error_ = w.error().code;
        return 0;
    }
    return n;
}

int FdOutBuf::sync() {
    return flush_buffer() ? 0 : -1;
}

IoResult<std::string> read_text(const std::string& path) {
    auto r = read_bytes(path);
    if (!r) return r;
    if (!is_utf8(*r)) return Err{IoErr::utf8()};
    return r;
}

std::string current_dir_or_stop() {
    auto d = current_dir();
    if (!d) stop("cwd");
    return std::move(d).value();
}

namespace {

// Reads until `n` bytes are in `buf` or the end comes first; returns how many arrived.
IoResult<size_t> read_fd_up_to(int fd, char* buf, size_t n) {
    size_t have = 0;
    while (have < n) {
        auto got = read_fd_some(fd, buf + have, n - have);
        if (!got) return Err{got.error()};
        if (*got == 0) break;
        have += *got;
    }
    return have;
}

}  // namespace

IoResult<std::string> read_fd_whole(int fd) {
    auto length = file_length(fd);
    if (!length) return Err{length.error()};
    if (*length >= std::numeric_limits<size_t>::max()) return Err{IoErr::changed_while_read()};
    // One byte past the length: the read that meets the end needs no room of its own, and a byte
    // that arrives there means the file is longer than it said.
    const size_t room = static_cast<size_t>(*length) + 1;
    std::string data;
    data.reserve(room);
    advise_large_buffer(data.data(), room);
    data.resize(room);
    auto have = read_fd_up_to(fd, data.data(), room);
    if (!have) return Err{have.error()};
    if (*have == room) return Err{IoErr::changed_while_read()};
    data.resize(*have);
    return data;
}

IoResult<std::string> read_fd_to_end(int fd) {
    std::string data;
    for (;;) {
        const size_t have = data.size();
        data.resize(have + 65536);
        auto n = read_fd_up_to(fd, data.data() + have, 65536);
        if (!n) return Err{n.error()};
        data.resize(have + *n);
        if (*n < 65536) return data;
    }
}

IoResult<Unit> read_data_chunks(const std::string& path, size_t chunk_size,
                                const std::function<void(std::string_view)>& chunk) {
    auto fd = open_data_file(path);
    if (!fd) return Err{fd.error()};
    auto length = file_length(fd->get());
    if (!length) return Err{length.error()};
    std::vector<char> buf(chunk_size == 0 ? 1 : chunk_size);
    uint64_t left = *length;
    for (;;) {
        // Past the length only one byte is asked for: whether the file goes on.
        const size_t want = left == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        auto n = read_fd_some(fd->get(), buf.data(), want);
        if (!n) return Err{n.error()};
        if (*n == 0) return Unit{};
        if (left == 0) return Err{IoErr::changed_while_read()};
        left -= *n;
        chunk(std::string_view(buf.data(), *n));
    }
}

IoResult<DataFileReader> DataFileReader::open(const std::string& path) {
    auto fd = open_data_file(path);
    if (!fd) return Err{fd.error()};
    auto length = file_length(fd->get());
    if (!length) return Err{length.error()};
    return DataFileReader(std::move(*fd), *length);
}

IoResult<size_t> DataFileReader::read(std::span<char> into) {
    size_t have = 0;
    while (have < into.size() && !ended_) {
        if (left_ == 0) {
            // At the length, one byte more tells whether the file goes on past it.
            char probe;
            auto n = read_fd_some(fd_.get(), &probe, 1);
            if (!n) return Err{n.error()};
            if (*n != 0) return Err{IoErr::changed_while_read()};
            ended_ = true;
            break;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, into.size() - have));
        auto n = read_fd_some(fd_.get(), into.data() + have, want);
        if (!n) return Err{n.error()};
        if (*n == 0) {
            ended_ = true;  // shorter than it was: what it held is all there is
            break;
        }
        left_ -= *n;
        have += *n;
    }
    return have;
}

IoResult<std::string> read_data_head(const std::string& path, size_t limit) {
    auto fd = open_data_file(path);
    if (!fd) return Err{fd.error()};
    return read_fd_head(fd->get(), limit);
}

IoResult<std::string> read_fd_head(int fd, size_t limit) {
    auto length = file_length(fd);
    if (!length) return Err{length.error()};
    // A head longer than the file: one byte more tells whether the file goes on past its length.
    const size_t want = *length < limit ? static_cast<size_t>(*length) + 1 : limit;
    std::string got(want, '\0');
    auto have = read_fd_up_to(fd, got.data(), want);
    if (!have) return Err{have.error()};
    if (*length<limit&& * have> * length) return Err{IoErr::changed_while_read()};
    got.resize(*have);
    return got;
}

IoResult<Unit> create_dir_all(const std::string& path) {
    if (path.empty()) return Unit{};
    auto made = create_dir(path);
    // Someone else may make it in between: a folder there is what was asked for.
    if (made || is_dir(path)) return Unit{};
    if (!made.error().is_os(IoKind::NotFound)) return made;
    auto up = parent(path);
    if (!up) return made;
    if (auto r = create_dir_all(*up); !r) return r;
    made = create_dir(path);
    if (made || is_dir(path)) return Unit{};
    return made;
}

IoResult<bool> stays_inside(const std::string& root, const std::string& path) {
    auto real_root = realpath_of(root);
    if (!real_root) return Err{real_root.error()};
    std::string at = path;
    for (;;) {
        auto real = realpath_of(at);
        if (real) {
            const std::string& r = *real_root;
            if (!real->starts_with(r)) return false;
            return real->size() == r.size() || is_separator(r.back()) || is_separator((*real)[r.size()]);
        }
        if (!real.error().is_os(IoKind::NotFound)) return Err{real.error()};
        auto up = parent(at);
        if (!up || *up == at) return false;
        at = up->empty() ? "." : *up;
    }
}

namespace {

IoResult<Unit> walk_folder(const std::string& dir, const std::string& rel, const WalkOptions& opts,
                           const std::function<void(const WalkEntry&)>& visit,
                           std::set<std::pair<uint64_t, uint64_t>>& entered) {
    auto entries = list_dir_sorted(dir);
    if (!entries) {
        if (opts.stop_at_unlistable) return Err{entries.error()};
        return Unit{};
    }
    for (const DirEntry& e : *entries) {
        std::string path = join(dir, e.name);
        std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
        bool folder = e.type == NodeKind::Dir;
        std::optional<FolderIdentity> id;
        if (opts.follow_links && (folder || e.type == NodeKind::Link)) {
            id = folder_identity(path);
            if (id) folder = true;
        }
        if (!folder) {
            visit(WalkEntry{path, sub, e.type});
            continue;
        }
        if (std::find(opts.skip_folders.begin(), opts.skip_folders.end(), e.name) != opts.skip_folders.end())
            continue;
        if (id && !entered.emplace(id->device, id->file).second) continue;
        if (auto r = walk_folder(path, sub, opts, visit, entered); !r) return r;
    }
    return Unit{};
}

}  // namespace

IoResult<Unit> walk_tree(const std::string& root, const WalkOptions& opts,
                         const std::function<void(const WalkEntry&)>& visit) {
    // Each real folder is entered once: through a second link it would be copied again, and links
    // that lead to each other twice per level would multiply the copies with every level.
    std::set<std::pair<uint64_t, uint64_t>> entered;
    if (opts.follow_links) {
        if (auto id = folder_identity(root)) entered.emplace(id->device, id->file);
    }
    return walk_folder(root, "", opts, visit, entered);
}

}  // namespace quarn

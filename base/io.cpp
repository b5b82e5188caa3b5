// The OS-independent part of base/io.hpp: output streams and text checks over the file functions,
// which each system implements (platform/linux/base/io.cpp).
#include "base/io.hpp"

#include <algorithm>
#include <ostream>

#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"

namespace quarn {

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

IoResult<Unit> read_data_chunks(const std::string& path, size_t chunk_size,
                                const std::function<void(std::string_view)>& chunk) {
    auto fd = open_data_file(path);
    if (!fd) return Err{fd.error()};
    std::vector<char> buf(chunk_size == 0 ? 1 : chunk_size);
    for (;;) {
        auto n = read_fd_some(fd->get(), buf.data(), buf.size());
        if (!n) return Err{n.error()};
        if (*n == 0) return Unit{};
        chunk(std::string_view(buf.data(), *n));
    }
}

IoResult<std::string> read_data_head(const std::string& path, size_t limit) {
    auto fd = open_data_file(path);
    if (!fd) return Err{fd.error()};
    return read_fd_head(fd->get(), limit);
}

IoResult<std::string> read_fd_head(int fd, size_t limit) {
    std::string got(limit, '\0');
    size_t have = 0;
    while (have < limit) {
        auto n = read_fd_some(fd, got.data() + have, limit - have);
        if (!n) return Err{n.error()};
        if (*n == 0) break;
        have += *n;
    }
    got.resize(have);
    return got;
}

namespace {

IoResult<Unit> walk_folder(const std::string& dir, const std::string& rel, const WalkOptions& opts,
                           const std::function<void(const WalkEntry&)>& visit,
                           std::vector<FolderIdentity>& above) {
    auto entries = list_dir_sorted(dir);
    if (!entries) {
        if (opts.stop_at_unlistable) return Err{entries.error()};
        return Unit{};
    }
    for (const DirEntry& e : *entries) {
        std::string path = join(dir, e.name);
        std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
        bool folder = e.type == EntryType::Dir;
        std::optional<FolderIdentity> id;
        if (opts.follow_links && (folder || e.type == EntryType::Symlink)) {
            id = folder_identity(path);
            if (id) folder = true;
        }
        if (!folder) {
            visit(WalkEntry{path, sub, e.type});
            continue;
        }
        if (std::find(opts.skip_folders.begin(), opts.skip_folders.end(), e.name) != opts.skip_folders.end())
            continue;
        if (id && std::find(above.begin(), above.end(), *id) != above.end()) continue;
        if (id) above.push_back(*id);
        auto r = walk_folder(path, sub, opts, visit, above);
        if (id) above.pop_back();
        if (!r) return r;
    }
    return Unit{};
}

}  // namespace

IoResult<Unit> walk_tree(const std::string& root, const WalkOptions& opts,
                         const std::function<void(const WalkEntry&)>& visit) {
    std::vector<FolderIdentity> above;
    if (opts.follow_links) {
        if (auto id = folder_identity(root)) above.push_back(*id);
    }
    return walk_folder(root, "", opts, visit, above);
}

}  // namespace quarn

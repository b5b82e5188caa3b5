#include "vek-poolguard/src/pools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/path.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace quarn::poolguard {

namespace {

std::optional<std::string> read_link(const std::string& path) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

bool has_entry(const std::string& folder, const char* name) {
    struct stat st {};
    return ::lstat(join(folder, name).c_str(), &st) == 0;
}

// Sizes below an open folder. fd-relative, so no path is built and nothing is looked up twice:
// this is most of a sweep's time on a big pool.
uint64_t size_below(int dirfd) {
    DIR* d = ::fdopendir(dirfd);
    if (!d) {
        ::close(dirfd);
        return 0;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    uint64_t total = 0;
    while (dirent* ent = ::readdir(dir.get())) {
        const char* name = ent->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (ent->d_type == DT_LNK) continue;
        if (ent->d_type != DT_DIR) {
            struct stat st {};
            if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(st.st_mode)) continue;
            if (!S_ISDIR(st.st_mode)) {
                total += static_cast<uint64_t>(st.st_size);
                continue;
            }
        }
        int sub = ::openat(::dirfd(dir.get()), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) total += size_below(sub);
    }
    return total;
}

}  // namespace

void find_pool_dirs(const std::string& folder, int depth, std::vector<std::string>& candidates,
                    std::vector<LinkRecord>& links) {
    if (depth > 3) return;
    auto entries = list_dir_sorted(folder);
    if (!entries) return;
    for (const auto& e : *entries) {
        std::string path = join(folder, e.name);
        switch (e.type) {
            case EntryType::Symlink:
                if (auto target = read_link(path)) links.push_back({path, std::move(*target)});
                break;
            case EntryType::Dir:
                candidates.push_back(path);
                if (!has_entry(path, "CACHEDIR.TAG")) find_pool_dirs(path, depth + 1, candidates, links);
                break;
            case EntryType::File:
            case EntryType::Other:
                break;
        }
    }
}

uint64_t dir_size(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return size_below(fd);
}

std::string human_bytes(uint64_t n) {
    double x = static_cast<double>(n);
    if (x >= 1073741824.0) return fmt_fixed(x / 1073741824.0, 2) + " GB";
    if (x >= 1048576.0) return fmt_fixed(x / 1048576.0, 1) + " MB";
    if (x >= 1024.0) return fmt_fixed(x / 1024.0, 0) + " KB";
    return std::to_string(n) + " B";
}

std::string normalize_path_text(std::string_view path) {
    std::string t = lossy_utf8(path);
    std::replace(t.begin(), t.end(), '\\', '/');
    if (t.starts_with("//?/")) t.erase(0, 4);
    while (t.ends_with('/')) t.pop_back();
    return to_lowercase(t);
}

bool same_path(std::string_view a, std::string_view b) {
    return normalize_path_text(a) == normalize_path_text(b);
}

std::vector<size_t> link_counts(const std::vector<std::string>& candidates,
                                const std::vector<LinkRecord>& links) {
    std::vector<size_t> counts(candidates.size(), 0);
    if (links.empty()) return counts;
    auto real = [](const std::string& p) -> std::optional<std::string> {
        auto r = realpath_of(p);
        if (!r) return std::nullopt;
        return std::move(r).value();
    };
    std::vector<std::string> link_texts;
    std::vector<std::optional<std::string>> link_reals;
    for (const auto& l : links) {
        link_texts.push_back(normalize_path_text(l.target));
        link_reals.push_back(real(l.path));  // a dangling link has none and counts by text only
    }
    for (size_t c = 0; c < candidates.size(); ++c) {
        std::string text = normalize_path_text(candidates[c]);
        auto candidate_real = real(candidates[c]);
        for (size_t l = 0; l < links.size(); ++l) {
            bool by_real = candidate_real && link_reals[l] && *candidate_real == *link_reals[l];
            if (link_texts[l] == text || by_real) ++counts[c];
        }
    }
    return counts;
}

std::vector<SweepRow> sweep_rows(const std::string& root, const Classifier& classify) {
    std::vector<std::string> candidates;
    std::vector<LinkRecord> links;
    find_pool_dirs(root, 0, candidates, links);
    auto counts = link_counts(candidates, links);
    std::vector<SweepRow> rows;
    for (size_t i = 0; i < candidates.size(); ++i) {
        SlotVerdict verdict = classify(candidates[i], counts[i]);
        if (std::holds_alternative<NotASlot>(verdict)) continue;
        rows.push_back({candidates[i], std::move(verdict), dir_size(candidates[i])});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SweepRow& a, const SweepRow& b) { return a.size_bytes > b.size_bytes; });
    return rows;
}

bool is_reclaimable(const SweepRow& row, bool include_owned) {
    return std::holds_alternative<Reclaimable>(row.verdict) ||
           (include_owned && std::holds_alternative<Kept>(row.verdict));
}

std::vector<std::string> row_lines(const SweepRow& row, bool include_owned) {
    // Paths, labels and reasons come from the disk and from stamps anyone can write: their control
    // characters are escaped so that a row stays one line.
    std::string first =
        "  " + pad_left(human_bytes(row.size_bytes), 10) + "  " + escape_controls(lossy_utf8(row.path));
    if (is_reclaimable(row, include_owned)) first += "   [reclaimable]";
    std::string text;
    if (const auto* u = std::get_if<InUse>(&row.verdict))
        text = "IN USE (lane " + u->lane_label + ", advisory holder pid " + std::to_string(u->holder_pid) +
               ") \xE2\x80\x94 " + u->reason;
    else if (const auto* k = std::get_if<Kept>(&row.verdict))
        text = "owned by " + k->reason;
    else if (const auto* r = std::get_if<Reclaimable>(&row.verdict))
        text = "ORPHANED \xE2\x80\x94 " + r->reason;
    return {first, "              " + escape_controls(text)};
}

uint64_t reap_rows(const std::vector<SweepRow>& rows, bool include_owned, const Remover& remove,
                   const std::function<void(const std::string&)>& emit) {
    uint64_t reclaimed = 0;
    for (const auto& row : rows) {
        if (!is_reclaimable(row, include_owned)) continue;
        std::string shown = escape_controls(lossy_utf8(row.path));
        struct stat st {};
        if (::lstat(row.path.c_str(), &st) != 0) {
            IoErr e = IoErr::last();
            emit("SKIP (unreadable: " + e.display() + "): " + shown);
            continue;
        }
        // The folder may have been swapped for a link since the walk; deleting through it would
        // delete whatever it points at.
        if (S_ISLNK(st.st_mode)) {
            emit("SKIP (a link, not a pool): " + shown);
            continue;
        }
        auto removed = remove(row.path);
        if (!removed) {
            emit("FAILED to reap " + shown + ": " + removed.error().display());
            continue;
        }
        reclaimed += row.size_bytes;
        emit("reaped " + human_bytes(row.size_bytes) + " \xE2\x80\x94 " + shown);
    }
    return reclaimed;
}

}  // namespace quarn::poolguard

#include "quarn/src/disk_floor.hpp"

#include <ostream>

#include "base/arith.hpp"
#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "platform/freespace.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

namespace {

constexpr std::string_view kUsage =
    "usage: quarn disk-floor [--path <dir>] [--floor-gb <n>] [--label <lane>]\n";

}  // namespace

std::string drive_label(const std::string& path) {
    auto canonical = realpath_of(path);
    const std::string& p = canonical ? *canonical : path;
    if (auto prefix = path_prefix(p)) {
        if (prefix->size() == 2 && (*prefix)[1] == ':')
            return std::string(1, ascii_upper((*prefix)[0])) + ":\\";
        return *prefix;
    }
    if (canonical || (!path.empty() && is_separator(path[0]))) return "/";
    return path;
}

std::string preflight_line(std::string_view drive, uint64_t free_bytes, uint64_t floor_bytes,
                           const std::optional<std::string>& label) {
    // The drive is the path as given when it cannot be resolved, and the label is the caller's
    // text: neither may start a line of its own.
    std::string line = "disk preflight: drive=";
    line += escape_controls(drive);
    line += " free_bytes=" + std::to_string(free_bytes) + " floor_bytes=" + std::to_string(floor_bytes);
    if (label) line += " label=" + escape_controls(*label);
    return line;
}

void disk_floor_with(Ctx& ctx, const Words& words, const FreeSpaceFn& free_space) {
    // A misspelt option would otherwise measure the current folder against the default floor.
    refuse_unknown_options(ctx, words, kUsage, {"--path", "--floor-gb", "--label"});
    std::string path;
    if (auto given = arg_value(words, "--path"))
        path = *given;
    else
        path = ctx.current_dir();

    uint64_t floor_gb = 32;
    if (auto given = arg_value(words, "--floor-gb")) {
        auto n = parse_u64(*given);
        if (!n) {
            write_line(ctx.err, "disk-floor: --floor-gb takes whole GiB, got " + escape_controls(*given));
            exit_with(ExitCode::Usage);
        }
        floor_gb = *n;
    }
    auto label = arg_value(words, "--label");

    auto free_bytes = free_space(path);
    if (!free_bytes) {
        write_line(ctx.err, "disk-floor: cannot read free space at " + escape_controls(path) + ": " +
                                free_bytes.error().display());
        exit_with(ExitCode::Usage);
    }
    // A floor too large for u64 bytes saturates: no disk reaches it, so the check fails rather
    // than wrapping to a small floor that every disk passes.
    uint64_t floor_bytes = saturating_mul(floor_gb, uint64_t{1} << 30);
    std::string drive = drive_label(path);

    write_line(ctx.out, preflight_line(drive, *free_bytes, floor_bytes, label));
    if (*free_bytes >= floor_bytes) return;
    ctx.out.flush();
    write_line(
        ctx.err,
        "RESOURCE=disk drive=" + escape_controls(drive) + " free_bytes=" + std::to_string(*free_bytes) +
            " floor_bytes=" + std::to_string(floor_bytes) +
            " — this run starts under the floor; reds it produces are uninterpretable and must be re-run, not re-read");
    exit_with(ExitCode::Failure);
}

void disk_floor(Ctx& ctx, const Words& words) {
    disk_floor_with(ctx, words, platform::free_space_bytes);
}

}  // namespace quarn

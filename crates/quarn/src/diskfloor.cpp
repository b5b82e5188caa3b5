#include "quarn/src/diskfloor.hpp"

#include <ostream>

#include "base/arith.hpp"
#include "base/io.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "platform/freespace.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"

namespace quarn {

std::string drive_label(const std::string& path) {
    if (realpath_of(path) || path.starts_with('/')) return "/";
    return path;
}

std::string preflight_line(std::string_view drive, uint64_t free_bytes, uint64_t floor_bytes,
                           const std::optional<std::string>& label) {
    std::string line = "disk preflight: drive=";
    line += drive;
    line += " free_bytes=" + std::to_string(free_bytes) + " floor_bytes=" + std::to_string(floor_bytes);
    // The label is the caller's text: it must not be able to start a line of its own.
    if (label) line += " label=" + escape_controls(*label);
    return line;
}

void disk_floor_with(Ctx& ctx, const Words& words, const FreeSpaceFn& free_space) {
    std::string path;
    if (auto given = arg_value(words, "--path"))
        path = *given;
    else
        path = current_dir_or_stop();

    uint64_t floor_gb = 32;
    if (auto given = arg_value(words, "--floor-gb")) {
        auto n = parse_u64(*given);
        if (!n) {
            ctx.err << "disk-floor: --floor-gb takes whole GiB, got " << *given << '\n';
            exit_with(ExitCode::Usage);
        }
        floor_gb = *n;
    }
    auto label = arg_value(words, "--label");

    auto free_bytes = free_space(path);
    if (!free_bytes) {
        ctx.err << "disk-floor: cannot read free space at " << path << ": " << free_bytes.error().display()
                << '\n';
        exit_with(ExitCode::Usage);
    }
    // A floor too large for u64 bytes saturates: no disk reaches it, so the check fails rather
    // than wrapping to a small floor that every disk passes.
    uint64_t floor_bytes = saturating_mul(floor_gb, uint64_t{1} << 30);
    std::string drive = drive_label(path);

    write_line(ctx.out, preflight_line(drive, *free_bytes, floor_bytes, label));
    if (*free_bytes >= floor_bytes) return;
    ctx.out.flush();
    ctx.err
        << "RESOURCE=disk drive=" << drive << " free_bytes=" << *free_bytes << " floor_bytes=" << floor_bytes
        << " \xE2\x80\x94 this run starts under the floor; reds it produces are uninterpretable and must be "
           "re-run, not re-read\n";
    exit_with(ExitCode::Failure);
}

void disk_floor(Ctx& ctx, const Words& words) {
    disk_floor_with(ctx, words, platform::free_space_bytes);
}

}  // namespace quarn

#include "quarn/src/docs_bundle.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"
#include "quarn/src/handlers.hpp"
#include "quarn/src/llms_full.hpp"
#include "quarn/src/run.hpp"

namespace quarn {

namespace {

// Read whole and written whole: the pages and the two copied files are small, and a FIFO put in
// place of a file named to be copied fails instead of blocking the bundle.
IoResult<Unit> copy_whole(const std::string& from, const std::string& to) {
    auto data = read_regular_file(from);
    if (!data) return Err{data.error()};
    return write_whole(to, *data);
}

// Removes whatever stands at `path` and creates it afresh as our own 0700 folder. The name is
// predictable in a shared folder, so the mkdir must be the one that creates it: when anything
// re-created the name in between (another user's link, say), the bundle stops instead of building
// into it.
void make_staging_dir(const std::string& path) {
    (void)remove_dir_all(path);
    if (auto up = parent(path)) {
        if (auto r = create_dir_all(*up); !r) stop_with("create " + *up, r.error().display());
    }
    if (auto r = platform::create_private_dir(path); !r)
        stop_with("create staging folder " + path, r.error().display());
}

}  // namespace

void copy_md_tree(const std::string& src, const std::string& dest) {
    WalkOptions opts;
    opts.follow_links = true;
    opts.stop_at_unlistable = true;
    auto walked = walk_tree(src, opts, [&](const WalkEntry& e) {
        if (extension(e.rel) != "md" || !is_regular_entry(e.path, e.type)) return;
        std::string to = join(dest, e.rel);
        if (auto up = parent(to)) {
            if (auto r = create_dir_all(*up); !r) stop_with("create " + *up, r.error().display());
        }
        if (auto r = copy_whole(e.path, to); !r) stop_with("copy " + e.path, r.error().display());
    });
    if (!walked) stop_with("read src dir", walked.error().debug());
}

std::string docs_staging_dir(const Ctx& ctx) {
    return join(temp_dir(ctx.env), "vek-docs-bundle-" + std::to_string(ctx.pid));
}

void docs_bundle(Ctx& ctx, const std::string& archive) {
    std::string root = ctx.repo_root();
    std::string staging = docs_staging_dir(ctx);
    make_staging_dir(staging);

    auto canonical = realpath_of(staging);
    if (!canonical) stop_with("canonicalize " + staging, canonical.error().display());
    Command mdbook("mdbook", {"build", "--dest-dir", *canonical});
    mdbook.dir(join(root, "docs-site"));
    run_must_succeed(ctx, mdbook, "mdbook build");

    copy_md_tree(join(root, "docs-site/src"), staging);

    std::string full = join(staging, "llms-full.txt");
    if (auto r = write_whole(full, render_llms_full(root)); !r)
        stop_with("write " + full, r.error().display());

    for (auto [from, to] : {std::pair{"docs-site/llms.txt", "llms.txt"},
                            std::pair{"crates/vek-runtime/manifest.schema.json", "manifest.schema.json"}}) {
        if (auto r = copy_whole(join(root, from), join(staging, to)); !r)
            stop_with(std::string("copy ") + from, r.error().display());
    }

    if (auto up = parent(archive); up && !up->empty()) {
        if (auto r = create_dir_all(*up); !r) stop_with("create " + *up, r.error().display());
    }
    run_must_succeed(ctx, Command("tar", {"-czf", archive, "-C", staging, "."}), "tar docs bundle");

    (void)remove_dir_all(staging);
    auto info = platform::stat_path(archive);
    unsigned long long len = info ? static_cast<unsigned long long>(info->size) : 0;
    write_line(ctx.out, "quarn docs-bundle: wrote " + escape_controls(archive) + " (" + std::to_string(len) +
                            " bytes)");
}

}  // namespace quarn

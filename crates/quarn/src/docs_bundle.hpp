// `docs-bundle`: the documentation site packed into one .tar.gz for shipping with the node (mdbook's
// output, the Markdown pages beside it, llms-full.txt, llms.txt and manifest.schema.json).
#pragma once

#include <string>

#include "quarn/src/ctx.hpp"

namespace quarn {

// Copies every .md file below `src` (links to folders followed, except one back to a folder above
// it on the way down; FIFOs, devices and links to them skipped) to the same relative path below
// `dest`, creating folders only where a page lands. Stops (exit 101) with "read src dir: {debug
// error}" when a folder cannot be listed, "copy {path}: {error}" when a page cannot be copied.
void copy_md_tree(const std::string& src, const std::string& dest);

// The staging folder of this process: <temp>/vek-docs-bundle-{pid}.
std::string docs_staging_dir(const Ctx& ctx);

}  // namespace quarn

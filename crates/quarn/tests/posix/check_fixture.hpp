// A work tree on which every step of `check` up to the bin-name check passes, shared by the
// in-process sequence test and the end-to-end tests of `check`. Each test breaks one thing in it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "base/path.hpp"
#include "quarn/tests/brain_read_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn::check_fixture {

// Folder holding the shell scripts that the tests install as fake programs. QUARN_SOURCE_DIR must
// be defined at compile time, so the path points into the source tree.
inline const std::string kGenFixtures = std::string(QUARN_SOURCE_DIR) + "/crates/quarn/tests/fixtures/gen";

// Writes text to root/rel, creating any missing parent folders first. A failed create or write
// throws runtime_error naming the path, so a tree that cannot be laid out fails the test at once
// instead of leaving a partial tree behind.
inline void put(const std::string& root, std::string_view rel, std::string_view text) {
    std::string path = join(root, rel);
    // A path with no parent part skips the folder step and goes straight to the write.
    if (auto up = parent(path); up && !create_dir_all(*up)) throw std::runtime_error("cannot create " + *up);
    if (!write_whole(path, text)) throw std::runtime_error("cannot write " + path);
}

// One filter text spliced into both the nextest override and the workflow's HEAVY variable, so the
// two copies always agree; editing it here changes both.
inline const std::string kHeavy =
    "(package(vek-daemon) & test(/broker::tests/)) | (package(vek) & binary(resident_service_e2e)) | "
    "kind(test)";

// Patches a crate from git. kLock below records the same package with the same rev in its source.
inline const std::string kManifest =
    "[workspace]\nmembers = [\"crates/*\"]\n\n[patch.crates-io]\n"
    "swarm-discovery = { git = \"https://example.invalid/swarm-discovery\", rev = \"0123abc\" }\n";

inline const std::string kLock =
    "version = 3\n\n[[package]]\nname = \"swarm-discovery\"\nversion = \"0.6.0-alpha.2\"\n"
    "source = \"git+https://example.invalid/swarm-discovery?rev=0123abc#0123abc\"\n";

// kHeavy sits inside single quotes here, so it must hold no single quote. The attach_viewport
// override is repeated under the ci-windows profile, there in double quotes.
inline const std::string kNextest =
    "[test-groups]\nheavy = { max-threads = 1 }\n\n"
    "[[profile.default.overrides]]\nfilter = '" +
    kHeavy +
    "'\ntest-group = 'heavy'\n\n"
    "[[profile.default.overrides]]\nfilter = 'test(attach_viewport)'\nslow-timeout = \"60s\"\n\n"
    "[[profile.ci-windows.overrides]]\nfilter = \"test(attach_viewport)\"\nslow-timeout = \"60s\"\n";

// In the YAML, kHeavy is again single-quoted, so the quoting rule of kNextest holds here too.
inline const std::string kGolden = "name: golden\non: [push]\njobs:\n  golden:\n    env:\n      HEAVY: '" +
                                   kHeavy + "'\n    steps:\n      - run: cargo nextest run\n";

// The bin targets the recorded cargo reports: unique names.
inline const std::string kMetadata =
    R"({"packages":[{"name":"vek","targets":[{"kind":["bin"],"name":"vek"}]},)"
    R"({"name":"quarn","targets":[{"kind":["bin"],"name":"quarn"}]}]})";

// Everything but the two generated pages (run `gen` for those: the vek fixture program answers the
// help calls).
inline void write_passing_tree(const std::string& root) {
    // Writes may come in any order, since put creates each file's folders itself.
    put(root, "Cargo.toml", kManifest);
    put(root, "Cargo.lock", kLock);
    put(root, "CHANGELOG.md", "# Changelog\n\n## 0.2.0\n\n- Faster roster reads.\n");
    put(root, "crates/vek-runtime/manifest.schema.json", "{\n  \"title\": \"vek manifest\"\n}\n");
    put(root, "install.sh", "#!/bin/sh\n");
    // Mixes site-rooted, relative and full-URL link forms.
    put(root, "docs-site/llms.txt",
        "# vek\n\n- [Intro](/intro.md): start here\n- [Everything](/llms-full.txt)\n"
        "- [Schema](/manifest.schema.json)\n- [Install](install.sh)\n- "
        "[Site](https://example.invalid/x.md)\n");
    // Links cli/reference.md, which is not written here; running gen fills the cli folder made
    // below.
    put(root, "docs-site/src/SUMMARY.md", "# Summary\n\n- [Intro](intro.md)\n- [CLI](cli/reference.md)\n");
    put(root, "docs-site/src/intro.md", "# Intro\n\nThe node.\n");
    // Created explicitly, because nothing is put into this folder before gen runs.
    if (!create_dir_all(join(root, "docs-site/src/cli")))
        throw std::runtime_error("cannot create the page folder");
    put(root, ".config/nextest.toml", kNextest);
    put(root, ".github/workflows/golden.yml", kGolden);
    // A tests module that calls Broker::bind, inside the broker module that kHeavy's
    // test(/broker::tests/) token names.
    put(root, "crates/vek-daemon/src/broker/mod.rs",
        "pub struct Broker;\n\n#[cfg(test)]\nmod tests {\n    fn t() { Broker::bind(\"x\"); }\n}\n");
    put(root, "crates/vek-daemon/src/lib.rs", "pub fn hello() -> &'static str {\n    \"a  b\"\n}\n");
    // The C++ escapes yield a Rust string split over two lines by a backslash continuation.
    put(root, "crates/vek/src/main.rs",
        "fn main() {\n    println!(\"usage: vek \\\n             <command>\");\n}\n");
    // The test file named by kHeavy's binary(resident_service_e2e); its argument list spans two
    // lines.
    put(root, "crates/vek/tests/resident_service_e2e.rs",
        "#[test]\nfn runs() {\n    vek().args([\"daemon\",\n        \"run\"]);\n}\n");
    put(root, "crates/vek/tests/cli.rs", "#[test]\nfn help() {\n    vek().args([\"--help\"]);\n}\n");
    // Lays the conforming brain-read tree over the rest, one put per relative path and text.
    for (const auto& [rel, text] : testing::conforming_brain_read_tree()) put(root, rel, text);
}

}  // namespace quarn::check_fixture

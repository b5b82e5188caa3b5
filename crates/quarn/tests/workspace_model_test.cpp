// The bin-consumer model's pure parts: the byte scanners, cargo metadata to maps (with its stops),
// ownership and kinds of paths.
#include <gtest/gtest.h>

#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/workspace_model.hpp"

namespace quarn {
namespace {

using Sites = std::vector<ConsumerSite>;

// Each site is {line, name}. A name is the longest run of identifier bytes (letters, digits, _ and
// -). For fixture_bin( and sibling_bin( the quoted name must end at the closing quote, and for
// format!( it must end at '{'. For example, fixture_bin("gh_fixture.exe") stops at '.' and gives
// nothing.
TEST(ConsumerSites, Patterns) {
    struct Case {
        const char* name;
        std::string text;
        Sites sites;
    } cases[] = {
        {"env var name up to the quote", "env!(\"CARGO_BIN_EXE_relay-probe\")", {{1, "relay-probe"}}},
        {"env var without a name", "CARGO_BIN_EXE_\"", {}},
        {"no look-behind", "xCARGO_BIN_EXE_a", {{1, "a"}}},
        {"fixture_bin with a blank", "fixture_bin( \"gh_fixture\")", {{1, "gh_fixture"}}},
        {"an opener's line, and later sites one line further down",
         "fixture_bin(\n  \"gh_fixture\")\nsibling_bin(\"x\")",
         {{1, "gh_fixture"}, {3, "x"}}},
        {"a dot after the name", "fixture_bin(\"gh_fixture.exe\")", {}},
        {"an unquoted name", "sibling_bin(x)", {}},
        {"format! up to the brace", "format!(\"relay{}\")", {{1, "relay"}}},
        {"a hyphen is a name byte", "format!(\"relay-{}\")", {{1, "relay-"}}},
        {"format! without a name", "format!(\"{}\")", {}},
        {"vertical tab is not whitespace", "fixture_bin(\v\"a\")", {}},
        {"lines count from 1, LF only", "a\r\nb\nCARGO_BIN_EXE_c", {{3, "c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(consumer_sites(c.text), c.sites);
    }
}

// blank_line_comments empties each line whose first non-blank text is //, but keeps its newline so
// that later sites keep their line numbers. Lines come back ending in a bare \n, as the CR LF case
// shows.
TEST(BlankLineComments, KeepsLineCount) {
    struct Case {
        const char* name;
        std::string in, out;
        Sites sites;
    } cases[] = {
        {"a comment-only line",
         "a\n  // fixture_bin(\"x\")\nCARGO_BIN_EXE_y",
         "a\n\nCARGO_BIN_EXE_y",
         {{3, "y"}}},
        {"a comment after code stays",
         "f(); // fixture_bin(\"x\")",
         "f(); // fixture_bin(\"x\")",
         {{1, "x"}}},
        {"CR LF input", "//a\r\nb\r\n", "\nb\n", {}},
        {"Unicode leading whitespace", "\xE3\x80\x80// x\ny", "\ny", {}},
        {"a block comment stays", "/* fixture_bin(\"x\") */", "/* fixture_bin(\"x\") */", {{1, "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = blank_line_comments(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(consumer_sites(out), c.sites);
    }
}

// declared_prebuilds takes only "cargo build -p PKG --bin NAME" in that exact order, with at most
// a blank or a backslash line continuation between the words. Any other option in between drops
// the command. Repeated names are kept once, at their first place.
TEST(DeclaredPrebuilds, Commands) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> bins;
    } cases[] = {
        {"plain", "run: cargo build -p tools --bin probe", {"probe"}},
        {"continued with backslash LF", "cargo build \\\n  -p tools \\\n  --bin probe", {"probe"}},
        {"continued with backslash CR LF", "cargo build -p tools \\\r\n  --bin probe", {"probe"}},
        {"--bins declares nothing", "cargo build -p tools --bins", {}},
        {"only the first --bin", "cargo build -p tools --bin probe --bin other", {"probe"}},
        {"an option before -p", "cargo build --release -p tools --bin probe", {}},
        {"an option between package and --bin", "cargo build -p tools --release --bin probe", {}},
        {"the same bin twice, once, at its first place",
         "cargo build -p a --bin z\ncargo build -p b --bin y\ncargo build -p a --bin z",
         {"z", "y"}},
        {"-ptools", "cargo build -ptools --bin probe", {}},
        {"no word boundary", "xcargo build -p a --bin b", {"b"}},
        {"two commands on one line", "cargo build -p a --bin b && cargo build -p c --bin d", {"b", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(declared_prebuilds(c.text), c.bins);
    }
}

TEST(Scanners, SkipBlanksAndAfterFlag) {
    // skip_blanks counts leading blanks. A backslash followed by a newline counts as blank, so
    // "\\\n x" gives 3. A backslash before anything else, or at the end, stops it at 0.
    EXPECT_EQ(skip_blanks("  x"), 2u);
    EXPECT_EQ(skip_blanks("\\\n x"), 3u);
    EXPECT_EQ(skip_blanks("\\x"), 0u);
    EXPECT_EQ(skip_blanks("\\"), 0u);
    // after_flag needs a blank before the flag and a blank after it, then returns the following
    // word. Without the leading blank, or with the value joined as -pa, it gives nothing.
    EXPECT_EQ(after_flag(" -p a", "-p"), std::optional<std::string_view>("a"));
    EXPECT_EQ(after_flag("-p a", "-p"), std::nullopt);
    EXPECT_EQ(after_flag(" -pa", "-p"), std::nullopt);
    // leading_ident stops at the first byte that is not a letter, digit, _ or -, and returns that
    // span with its length: "a_b-9" and 5.
    EXPECT_EQ(leading_ident("a_b-9.x"), (std::optional<std::pair<std::string_view, size_t>>({"a_b-9", 5})));
    EXPECT_EQ(forward_slashes("C:\\w\\a"), "C:/w/a");
}

TEST(OwningPackage, DeepestFolderWins) {
    // b and b2 share crates/b.
    PackageDirs dirs = {{"a", "crates/a"}, {"a-sub", "crates/a/sub"}, {"b", "crates/b"}, {"b2", "crates/b"}};
    struct Case {
        const char* path;
        std::optional<std::string> owner;
    } cases[] = {
        {"crates/a/sub/tests/t.rs", "a-sub"}, {"crates/a/tests/t.rs", "a"},
        {"crates/ab/x.rs", std::nullopt},     {"crates/b/x.rs", "b"},
        {"crates/a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The owner is the deepest folder that holds the path strictly inside it, matched by whole
        // folder names: crates/ab is not under crates/a, and crates/a itself has no owner. With
        // two packages on one folder, b wins over b2.
        EXPECT_EQ(owning_package(c.path, dirs), c.owner);
    }
}

TEST(SiteKind, ByPath) {
    struct Case {
        const char* path;
        SiteKind kind;
    } cases[] = {
        {"crates/a/tests/t.rs", SiteKind::Integration},   {"crates/a/src/tests/t.rs", SiteKind::Integration},
        {"crates/a/benches/b.rs", SiteKind::Integration}, {"tests/t.rs", SiteKind::Integration},
        {"crates/a/src/lib.rs", SiteKind::Unit},          {"src/main.rs", SiteKind::Other},
        {"crates/a/build.rs", SiteKind::Other},           {"crates/a/testsuite/x.rs", SiteKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(site_kind(c.path), c.kind);
    }
    EXPECT_EQ(site_kind_name(SiteKind::Integration), "integration");
    EXPECT_EQ(site_kind_name(SiteKind::Unit), "unit");
    EXPECT_EQ(site_kind_name(SiteKind::Other), "other");
}

// Pastes raw JSON fragments, so callers pass quoted strings or deliberately mistyped values such
// as 1 for a name.
std::string package(std::string_view name, std::string_view manifest, std::string_view targets) {
    return "{\"name\":" + std::string(name) + ",\"manifest_path\":" + std::string(manifest) +
           ",\"targets\":" + std::string(targets) + "}";
}

TEST(BinModelFromMetadata, Maps) {
    std::string meta =
        "{\"packages\":[" +
        package(
            R"("a")", R"("C:\\w\\crates\\a\\Cargo.toml")",
            R"([{"kind":["bin","lib"],"name":"dup"},{"kind":["lib"]},{"kind":"bin","name":"x"},{"name":"y"}])") +
        "," + package(R"("root")", R"("C:/w/Cargo.toml")", R"("none")") + "," +
        package(R"("b")", R"("C:/w/crates/b/Cargo.toml")",
                R"([{"kind":["bin"],"name":"dup"},{"kind":["bin"],"name":"bb"}])") +
        "," + package(R"("c")", R"("/elsewhere/c/Cargo.toml")", "[]") + "," +
        package(R"("d")", R"("Cargo.toml")", "[]") + "]}";
    // Package a has only dup as a bin: x's kind is a string rather than a list, y has no kind, and
    // a lib needs no name. b, listed later, takes dup over. Manifest paths inside C:/w become
    // relative folders with forward slashes, while the workspace's own manifest gives C:/w itself
    // and c's outside path stays absolute.
    BinModel m = bin_model_from_metadata(meta, "C:/w");
    EXPECT_EQ(m.bin_owner, (BinOwners{{"bb", "b"}, {"dup", "b"}}));
    EXPECT_EQ(m.package_dir, (PackageDirs{{"a", "crates/a"},
                                          {"b", "crates/b"},
                                          {"c", "/elsewhere/c"},
                                          {"d", "Cargo.toml"},
                                          {"root", "C:/w"}}));
    // Missing or mistyped lists count as empty.
    for (const char* empty : {"{}", "{\"packages\":{}}", "[]"}) {
        BinModel none = bin_model_from_metadata(empty, "/w");
        EXPECT_TRUE(none.bin_owner.empty() && none.package_dir.empty()) << empty;
    }
}

// Each malformed input must raise a Stop whose message equals the expected text.
TEST(BinModelFromMetadata, Stops) {
    struct Case {
        const char* name;
        std::string meta, message;
    } cases[] = {
        {"not JSON", "hello", "parse cargo metadata JSON: expected value at line 1 column 1"},
        {"package without a name", "{\"packages\":[{\"manifest_path\":\"/w/a/Cargo.toml\"}]}",
         "package name"},
        {"name not a string", "{\"packages\":[" + package("1", R"("/w/Cargo.toml")", "[]") + "]}",
         "package name"},
        {"no manifest_path", "{\"packages\":[{\"name\":\"a\"}]}", "manifest_path"},
        {"bin target without a name",
         "{\"packages\":[" + package(R"("a")", R"("/w/Cargo.toml")", R"([{"kind":["bin"]}])") + "]}",
         "target name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            bin_model_from_metadata(c.meta, "/w");
            // Reached only if no Stop was thrown.
            ADD_FAILURE() << "no stop";
        } catch (const Stop& s) {
            EXPECT_EQ(s.message, c.message);
        }
    }
}

TEST(SplitNulPaths, NamesAsTheyAre) {
    // Splits on NUL and drops the empty piece after the last NUL. Bytes such as tabs and invalid
    // UTF-8 are kept. The explicit lengths 15 and 5 keep the embedded NULs, which a C-string
    // literal would cut off.
    EXPECT_EQ(split_nul_paths(""), std::vector<std::string>{});
    EXPECT_EQ(split_nul_paths(std::string("a\0caf\xC3\xA9.rs\0x\ty\0", 15)),
              (std::vector<std::string>{"a", "caf\xC3\xA9.rs", "x\ty"}));
    EXPECT_EQ(split_nul_paths(std::string("bad\xFF\0", 5)), (std::vector<std::string>{"bad\xFF"}));
}

TEST(Text, TakeCharsAndEscapeControls) {
    // take_chars counts UTF-8 characters, not bytes: 2 keeps "h" and the two-byte character. A
    // count past the end returns the whole text.
    EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(take_chars("ab", 0), "");
    EXPECT_EQ(escape_controls("a\tb\nc\x1b[0m\xC2\x85\xC3\xA9"), "a\\tb\\nc\\u{1b}[0m\\u{85}\xC3\xA9");
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// The scan as a plain byte loop, position by position; the real one jumps between pattern starts.
std::vector<ConsumerSite> consumer_sites_reference(std::string_view text) {
    std::vector<ConsumerSite> sites;
    size_t p = 0, line = 1;
    // Matches opener, optional whitespace, a quote, a name and then close, and returns the bytes
    // used up through close, or 0. The site takes the opener's line, because line is advanced only
    // after the match.
    auto quoted = [&](std::string_view rest, std::string_view opener, char close) -> size_t {
        if (!rest.starts_with(opener)) return 0;
        size_t at = opener.size() + leading_ws_len(rest.substr(opener.size()));
        if (at >= rest.size() || rest[at] != '"') return 0;
        auto id = leading_ident(rest.substr(at + 1));
        // Checks the bounds before reading the byte after the name, so a name at the very end of
        // the text does not count.
        if (!id || at + 1 + id->second >= rest.size() || rest[at + 1 + id->second] != close) return 0;
        sites.push_back({line, std::string(id->first)});
        return at + 1 + id->second + 1;
    };
    while (p < text.size()) {
        std::string_view rest = text.substr(p);
        if (rest[0] == '\n') {
            ++line;
            ++p;
            continue;
        }
        // "CARGO_BIN_EXE_" is 14 bytes and needs no closing byte. With no name after it, the scan
        // goes on to try the other openers at the same place.
        if (rest.starts_with("CARGO_BIN_EXE_"))
            if (auto id = leading_ident(rest.substr(14))) {
                sites.push_back({line, std::string(id->first)});
                p += 14 + id->second;
                continue;
            }
        size_t n = quoted(rest, "sibling_bin(", '"');
        if (!n) n = quoted(rest, "fixture_bin(", '"');
        if (!n) n = quoted(rest, "format!(", '{');
        if (n) {
            // Whitespace before the quote may include newlines, and those must move the line count
            // past the match.
            line += count_newlines(rest.substr(0, n));
            p += n;
            continue;
        }
        // Moving on by a single byte finds a pattern that starts in the middle of a word, as in
        // the no-look-behind case.
        ++p;
    }
    return sites;
}

TEST(ConsumerSites, AgreesWithAByteLoopOnRandomText) {
    const char* pieces[] = {"CARGO_BIN_EXE_",
                            "sibling_bin(",
                            "fixture_bin(",
                            "format!(",
                            "\"",
                            "{",
                            "\n",
                            " ",
                            "a-b",
                            "_x9",
                            ".",
                            "format!(\"CARGO_BIN_EXE_",
                            "fixture_bin(\n\"",
                            "x"};
    // The fixed seed makes the 3000 random texts the same on every run.
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        size_t n = next() % 40;
        // The low bits of this generator repeat quickly, so >> 8 drops them before choosing a
        // piece. Each text has 0 to 39 pieces.
        for (size_t i = 0; i < n; ++i) text += pieces[(next() >> 8) % std::size(pieces)];
        // ASSERT stops at the first text where the two scans disagree and prints it.
        ASSERT_EQ(consumer_sites(text), consumer_sites_reference(text)) << text;
    }
}

}  // namespace
}  // namespace quarn

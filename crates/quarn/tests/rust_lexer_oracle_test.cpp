// The lexer against an independent one: rustdoc highlights source files with the compiler's own lexer,
// and the Rust toolchain ships the standard library's sources highlighted that way. Where a string,
// character or comment span lies, the lexer must make no token; everywhere else it must leave no byte
// but white space uncovered; every lifetime must come out as a quote token and its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/env.hpp"
#include "base/io.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "quarn/src/rust_lexer.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

// The source text of a highlighted page and, per byte, what rustdoc said about it.
struct Highlighted {
    std::string source;
    std::vector<bool> literal;      // inside a string, character or comment span
    std::vector<size_t> lifetimes;  // where each lifetime span starts
};

bool starts_at(std::string_view s, size_t i, std::string_view what) {
    return s.compare(i, what.size(), what) == 0;
}

// Between the first <code> and the next </code>: the per-line anchors (tag and number) are dropped,
// other tags are dropped and their text kept, the entities rustdoc writes are decoded.
std::optional<Highlighted> extract(std::string_view html) {
    size_t begin = html.find("<code>");
    if (begin == std::string_view::npos) return std::nullopt;
    begin += 6;
    size_t end = html.find("</code>", begin);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view code = html.substr(begin, end - begin);
    Highlighted h;
    std::vector<std::string> open;  // classes of the open spans
    size_t literal_depth = 0;
    auto is_literal = [](std::string_view cls) {
        return cls == "string" || cls == "comment" || cls == "doccomment";
    };
    auto emit = [&](char c) {
        h.source += c;
        h.literal.push_back(literal_depth > 0);
    };
    for (size_t i = 0; i < code.size();) {
        if (code[i] == '<') {
            size_t close = code.find('>', i);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view tag = code.substr(i, close + 1 - i);
            i = close + 1;
            if (tag.starts_with("<a ") && tag.find("data-nosnippet") != std::string_view::npos) {
                size_t after = code.find("</a>", i);
                if (after == std::string_view::npos) return std::nullopt;
                i = after + 4;
            } else if (tag.starts_with("<span class=\"")) {
                std::string cls(tag.substr(13, tag.find('"', 13) - 13));
                if (is_literal(cls)) ++literal_depth;
                if (cls == "lifetime") h.lifetimes.push_back(h.source.size());
                open.push_back(std::move(cls));
            } else if (tag == "</span>") {
                if (open.empty()) return std::nullopt;
                if (is_literal(open.back())) --literal_depth;
                open.pop_back();
            }
            continue;
        }
        if (code[i] == '&') {
            static const std::pair<std::string_view, char> entities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}};
            bool decoded = false;
            for (const auto& [name, c] : entities) {
                if (!starts_at(code, i, name)) continue;
                emit(c);
                i += name.size();
                decoded = true;
                break;
            }
            if (!decoded) return std::nullopt;
            continue;
        }
        emit(code[i++]);
    }
    return h;
}

// The violations of the five properties in one highlighted file (at most a few, with positions).
std::vector<std::string> violations(const Highlighted& h) {
    std::vector<std::string> out;
    auto tokens = lex_rust(h.source);
    if (!tokens) return {"lex error: " + tokens.error()};
    const std::string& s = h.source;
    std::vector<bool> covered(s.size(), false);
    std::vector<const LexToken*> token_at(s.size(), nullptr);
    size_t lfs = 0, counted_to = 0;
    auto report = [&](size_t pos, std::string what) {
        if (out.size() < 8) out.push_back("byte " + std::to_string(pos) + ": " + what);
    };
    for (const LexToken& t : *tokens) {
        size_t start = static_cast<size_t>(t.text.data() - s.data());
        token_at[start] = &t;
        lfs += static_cast<size_t>(std::count(s.begin() + counted_to, s.begin() + start, '\n'));
        counted_to = start;
        if (t.line != lfs + 1)
            report(start, "token " + debug_quote(t.text) + " on line " + std::to_string(t.line) + ", not " +
                              std::to_string(lfs + 1));
        bool prefix = (t.text == "b" || t.text == "c") && start + 1 < s.size() && h.literal[start + 1];
        for (size_t k = start; k < start + t.text.size(); ++k) {
            covered[k] = true;
            if (h.literal[k] && !prefix)
                report(k, "token " + debug_quote(t.text) + " inside a literal or comment");
        }
    }
    for (size_t k = 0; k < s.size(); ++k) {
        char c = s[k];
        if (covered[k] || h.literal[k] || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
            continue;
        // The r# of a raw identifier is not part of its token.
        bool raw_ident = (c == 'r' && k + 2 < s.size() && s[k + 1] == '#' && token_at[k + 2]) ||
                         (c == '#' && k >= 1 && s[k - 1] == 'r' && k + 1 < s.size() && token_at[k + 1]);
        if (!raw_ident) report(k, "byte " + debug_quote(s.substr(k, 1)) + " in no token");
    }
    for (size_t at : h.lifetimes) {
        const LexToken* quote = at < s.size() ? token_at[at] : nullptr;
        if (!quote || quote->text != "'") report(at, "lifetime does not start with a quote token");
    }
    auto bodies = function_bodies(*tokens);
    if (!bodies) out.push_back("body error: " + bodies.error());
    return out;
}

std::optional<std::string> on_path(std::string_view program) {
    const Env env = Env::from_process();
    auto path = env.get("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        size_t colon = rest.find(':');
        std::string candidate = join(rest.substr(0, colon), program);
        if (!rest.substr(0, colon).empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The toolchain's sysroot, or why there is none.
Result<std::string, std::string> sysroot() {
    auto rustc = on_path("rustc");
    if (!rustc) return Err{std::string("rustc is not on PATH")};
    testing::TempDir cwd;
    auto r = testing::run_program(*rustc, {"--print", "sysroot"}, cwd.path(), Env::from_process());
    std::string root(trim(r.out));
    if (r.code != 0 || root.empty()) return Err{"`rustc --print sysroot` failed: " + r.err};
    return root;
}

void collect_pages(const std::string& folder, std::vector<std::string>& pages) {
    auto entries = list_dir_sorted(folder);
    ASSERT_TRUE(entries) << folder;
    for (const DirEntry& e : *entries) {
        std::string path = join(folder, e.name);
        if (e.type == NodeKind::Dir)
            collect_pages(path, pages);
        else if (e.name.ends_with(".rs.html"))
            pages.push_back(path);
    }
}

TEST(LexerOracle, StandardLibrarySources) {
    auto root = sysroot();
    if (!root) GTEST_SKIP() << root.error();
    std::string src = join(*root, "share/doc/rust/html/src");
    if (!is_dir(src))
        GTEST_SKIP()
            << src
            << " is absent (the toolchain has no documentation component: rustup component add rust-docs)";
    std::vector<std::string> pages;
    collect_pages(src, pages);
    ASSERT_FALSE(pages.empty()) << "no highlighted sources under " << src;
    size_t bytes = 0, failing = 0;
    for (const std::string& page : pages) {
        auto html = testing::read_file(page);
        auto h = extract(html);
        if (!h) {
            ADD_FAILURE() << page << ": no highlighted code found";
            continue;
        }
        bytes += h->source.size();
        auto v = violations(*h);
        if (v.empty()) continue;
        if (++failing <= 10) {
            std::string all;
            for (const auto& line : v) all += "\n  " + line;
            ADD_FAILURE() << page << all;
        }
    }
    EXPECT_EQ(failing, 0u) << "of " << pages.size() << " files";
    RecordProperty("files", static_cast<int>(pages.size()));
    RecordProperty("bytes", static_cast<int>(bytes));
}

TEST(LexerOracle, AdversarialFixture) {
    auto root = sysroot();
    if (!root) GTEST_SKIP() << root.error();
    std::string rustdoc = join(*root, "bin/rustdoc");
    if (::access(rustdoc.c_str(), X_OK) != 0) GTEST_SKIP() << rustdoc << " is not there";
    testing::TempDir tmp;
    std::string fixture = std::string(QUARN_SOURCE_DIR) + "/crates/quarn/tests/fixtures/lexer/fx.rs";
    auto r = testing::run_program(rustdoc,
                                  {"--edition", "2021", "--crate-type", "lib", fixture, "-o", tmp / "doc"},
                                  tmp.path(), Env::from_process());
    ASSERT_EQ(r.code, 0) << r.err;
    auto h = extract(testing::read_file(tmp / "doc/src/fx/fx.rs.html"));
    ASSERT_TRUE(h);
    // The extraction gives back the file itself, so the spans are the file's own.
    EXPECT_EQ(h->source, testing::read_file(fixture));
    EXPECT_EQ(violations(*h), std::vector<std::string>{});
    EXPECT_GE(h->lifetimes.size(), 10u);
}

}  // namespace
}  // namespace quarn

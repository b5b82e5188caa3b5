// Lexing throughput of the Rust source lexer over a large tree, side by side with reading the same
// files (what `cat` does) and a plain byte scan of them (counting line feeds, what `wc -l` does).
//
// The tree is QUARN_LEX_TREE when set (every .rs file below it; for example the standard library's
// sources; a folder that does not exist yet is generated there and kept, so that bench/rust-lexer-vs-cat
// can time `cat` over the same files), else a generated one of about 64 MB in a temporary folder,
// removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/env.hpp"
#include "base/io.hpp"
#include "base/path.hpp"
#include "quarn/src/rust_lexer.hpp"

namespace {

using namespace quarn;

// One generated function: the constructs the lexer must step over, in the proportions of real code.
std::string generated_function(std::mt19937& rng, unsigned n) {
    std::string id = std::to_string(n);
    std::string f;
    f += "/// Handles request " + id + " and returns its reply.\n";
    f += "///\n/// # Errors\n/// Fails when the peer's stream closes early.\n";
    f += "pub fn handle_" + id +
         "<'a, T: Clone>(ctx: &'a mut Context, items: &[T]) -> Result<Reply<'a>, Error> {\n";
    f += "    let deadline: Option<Instant> = None; // no deadline for streams\n";
    f += "    let name = \"request-" + id + " \\\"quoted\\\" \\\\ path\";\n";
    if (rng() % 3 == 0) f += "    let pattern = r#\"^[a-z]+\"(\\d{2,})\"$\"#;\n";
    if (rng() % 4 == 0) f += "    let bytes = b\"\\x00\\x01 header\";\n";
    f += "    /* Counting starts at one: /* nested */ zero is the handshake. */\n";
    f += "    let mut count = 0u64;\n";
    f += "    'outer: for (i, item) in items.iter().enumerate() {\n";
    f += "        match ctx.kind(i) {\n";
    f += "            Kind::Open => count += 1,\n";
    f += "            Kind::Sep if item.sep() == '\\'' || item.sep() == '{' => continue 'outer,\n";
    f += "            Kind::Close => break 'outer,\n";
    f += "            _ => {}\n";
    f += "        }\n";
    f += "    }\n";
    f += "    if count > " + std::to_string(rng() % 1000) + " {\n";
    f += "        return Err(Error::new(format!(\"{name}: too many items ({count})\")));\n";
    f += "    }\n";
    f += "    let event = ctx.brain.read_event_until(deadline)?;\n";
    f += "    Ok(Reply { name, count, event, marker: '\\u{2014}' })\n";
    f += "}\n\n";
    return f;
}

struct Corpus {
    std::string folder;
    bool generated = false;
    std::vector<std::string> files;
    std::vector<std::string> texts;
    size_t bytes = 0;

    Corpus() {
        const Env env = Env::from_process();
        auto given = env.get("QUARN_LEX_TREE");
        if (given && !given->empty()) {
            folder = std::string(*given);
            if (!exists(folder)) generate();
        } else {
            folder = temp_dir(env) + "/quarn-lex-bench-" + std::to_string(::getpid());
            generated = true;
            generate();
        }
        if (!collect_rust_files(folder, files)) std::abort();
        for (const std::string& f : files) {
            auto text = read_text(f);
            if (!text) continue;
            bytes += text->size();
            texts.push_back(std::move(*text));
        }
    }
    ~Corpus() {
        if (generated) (void)remove_dir_all(folder);
    }

    void generate() {
        std::mt19937 rng(7);
        unsigned n = 0;
        for (unsigned crate = 0; crate < 64; ++crate) {
            for (unsigned file = 0; file < 32; ++file) {
                std::string text = "//! Module " + std::to_string(file) + " of crate " +
                                   std::to_string(crate) + ".\nuse std::time::Instant;\n\n";
                while (text.size() < 32 * 1024) text += generated_function(rng, n++);
                std::string dir = folder + "/crate" + std::to_string(crate) + "/src";
                (void)create_dir_all(dir);
                (void)write_whole(dir + "/m" + std::to_string(file) + ".rs", text);
            }
        }
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void report(benchmark::State& st) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(corpus().bytes));
    st.counters["files"] = static_cast<double>(corpus().texts.size());
}

// The plain byte scan: line feeds counted with memchr over texts already in memory.
void BM_ByteScan(benchmark::State& st) {
    for (auto _ : st) {
        size_t lfs = 0;
        for (const std::string& t : corpus().texts)
            lfs += static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
        benchmark::DoNotOptimize(lfs);
    }
    report(st);
}
BENCHMARK(BM_ByteScan)->Unit(benchmark::kMillisecond);

void BM_Lex(benchmark::State& st) {
    for (auto _ : st) {
        size_t tokens = 0;
        for (const std::string& t : corpus().texts) tokens += lex_rust(t)->size();
        benchmark::DoNotOptimize(tokens);
    }
    report(st);
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

// The tokens streamed one at a time, with no list held.
void BM_LexStream(benchmark::State& st) {
    for (auto _ : st) {
        size_t tokens = 0;
        for (const std::string& t : corpus().texts) {
            RustLexer lexer(t);
            for (LexToken token; lexer.next(token);) ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
    report(st);
}
BENCHMARK(BM_LexStream)->Unit(benchmark::kMillisecond);

// Every token of a text in one pass (each), which reads it by blocks: the brain-read audit's way.
void BM_LexEach(benchmark::State& st) {
    for (auto _ : st) {
        size_t tokens = 0;
        for (const std::string& t : corpus().texts) {
            RustLexer lexer(t);
            lexer.each([&tokens](const LexToken&) { ++tokens; });
        }
        benchmark::DoNotOptimize(tokens);
    }
    report(st);
}
BENCHMARK(BM_LexEach)->Unit(benchmark::kMillisecond);

void BM_LexAndFindBodies(benchmark::State& st) {
    for (auto _ : st) {
        size_t bodies = 0;
        for (const std::string& t : corpus().texts) {
            auto tokens = lex_rust(t);
            bodies += function_bodies(*tokens)->size();
        }
        benchmark::DoNotOptimize(bodies);
    }
    report(st);
}
BENCHMARK(BM_LexAndFindBodies)->Unit(benchmark::kMillisecond);

// What `cat` does: every file read whole (from the page cache after the first round).
void BM_ReadFiles(benchmark::State& st) {
    for (auto _ : st) {
        size_t bytes = 0;
        for (const std::string& f : corpus().files) bytes += read_bytes(f)->size();
        benchmark::DoNotOptimize(bytes);
    }
    report(st);
}
BENCHMARK(BM_ReadFiles)->Unit(benchmark::kMillisecond);

// The audit's own path per file: collect, read as UTF-8 text, lex, find bodies.
void BM_CollectReadLex(benchmark::State& st) {
    for (auto _ : st) {
        std::vector<std::string> files;
        (void)collect_rust_files(corpus().folder, files);
        size_t bodies = 0;
        for (const std::string& f : files) {
            auto text = read_text(f);
            if (!text) continue;
            auto tokens = lex_rust(*text);
            if (tokens) bodies += function_bodies(*tokens)->size();
        }
        benchmark::DoNotOptimize(bodies);
    }
    report(st);
}
BENCHMARK(BM_CollectReadLex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

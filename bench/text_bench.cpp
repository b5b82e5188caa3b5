// The text functions every report goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.hpp"

namespace {

// Repeats one line until the text reaches at least n bytes; the line mixes quotes, CR LF, a tab
// and non-ASCII bytes.
std::string sample(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "let x = \"caf\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9\";\r\n\tvalue\xE2\x80\xA6 \xFF end\n";
    return s;
}

void BM_Lines(benchmark::State& st) {
    std::string s = sample(1 << 20);
    for (auto _ : st)
        for (std::string_view line : quarn::lines(s)) benchmark::DoNotOptimize(line);
    // Input bytes times iterations, so the result reads as input throughput.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
BENCHMARK(BM_Lines);

void BM_LossyUtf8(benchmark::State& st) {
    std::string s = sample(1 << 20);
    for (auto _ : st) benchmark::DoNotOptimize(quarn::lossy_utf8(s));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
BENCHMARK(BM_LossyUtf8);

void BM_DebugQuote(benchmark::State& st) {
    // The sample goes through lossy_utf8 first, and at 64 KiB rather than 1 MiB.
    std::string s = quarn::lossy_utf8(sample(1 << 16));
    for (auto _ : st) benchmark::DoNotOptimize(quarn::debug_quote(s));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * s.size()));
}
BENCHMARK(BM_DebugQuote);

}  // namespace

BENCHMARK_MAIN();

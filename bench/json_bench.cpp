// The JSON module on a ~5 MB document shaped like `cargo metadata` output: parsing, writing, both,
// and the bin-name check's reading of it. RapidJSON's DOM parse of the same document (full-precision
// floats, strings copied out of the input, as ours are) runs alongside as the yardstick for parsing.
// bench/json_bench.py runs the same document through Python's json module and prints the ratio.
//
// QUARN_JSON_BENCH_DOC=<path> writes the document to <path> before the benchmarks run.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <string>

#include "base/io.hpp"
#include "json/src/document.hpp"
#include "json/src/json.hpp"
#include "quarn/src/binnames.hpp"

namespace {

using namespace quarn;

// Deterministic: the same bytes on every run.
std::string cargo_metadata_like(size_t target_bytes) {
    std::string out;
    // The writer appends to out as it goes, so the loop's size check sees the document grow.
    json::Writer w(out);
    w.begin_object();
    w.key("packages");
    w.begin_array();
    uint64_t n = 0;
    // Every package id is kept so that workspace_members, written after the packages, lists them
    // all in order.
    std::vector<std::string> ids;
    // The check runs only between packages, so the document overshoots the target by up to one
    // package plus the closing members.
    while (out.size() < target_bytes) {
        std::string name = "crate-" + std::to_string(n);
        // Versions cycle through 0.1.0 to 0.1.9 with n % 10.
        std::string id = "path+file:///work/vek/crates/" + name + "#0.1." + std::to_string(n % 10);
        ids.push_back(id);
        w.begin_object();
        w.key("name");
        w.string(name);
        w.key("version");
        w.string("0.1." + std::to_string(n % 10));
        w.key("id");
        w.string(id);
        w.key("license");
        w.string("MIT OR Apache-2.0");
        w.key("license_file");
        w.null();
        w.key("description");
        // Non-ASCII bytes, escaped quotes and a line feed put the writer's string escaping to
        // work.
        w.string("A crate of the workspace \xE2\x80\x94 number " + std::to_string(n) + ", with \"quotes\"\n");
        w.key("source");
        w.null();
        w.key("dependencies");
        w.begin_array();
        // Twelve dependencies per package, named by (n * 7 + d) % 300: n = 1, d = 2 gives dep-9,
        // so names repeat across packages.
        for (uint64_t d = 0; d < 12; ++d) {
            w.begin_object();
            w.key("name");
            w.string("dep-" + std::to_string((n * 7 + d) % 300));
            w.key("source");
            w.string("registry+https://github.com/rust-lang/crates.io-index");
            w.key("req");
            w.string("^1." + std::to_string(d));
            w.key("kind");
            // Kind is "dev" for d = 0, 3, 6 and 9 and null otherwise; optional is true for d = 0,
            // 4 and 8.
            if (d % 3 == 0)
                w.string("dev");
            else
                w.null();
            w.key("rename");
            w.null();
            w.key("optional");
            w.boolean(d % 4 == 0);
            w.key("uses_default_features");
            w.boolean(true);
            w.key("features");
            w.begin_array();
            w.string("std");
            // Odd d adds a second feature, so feature arrays have one or two entries.
            if (d % 2) w.string("derive");
            w.end_array();
            w.key("target");
            w.null();
            w.key("registry");
            w.null();
            w.end_object();
        }
        w.end_array();
        w.key("targets");
        w.begin_array();
        // Three targets per package; only the bin target's name differs from the package's, with
        // -cli appended (crate-3 gives crate-3-cli).
        for (const char* kind : {"lib", "bin", "test"}) {
            w.begin_object();
            w.key("kind");
            w.begin_array();
            w.string(kind);
            w.end_array();
            w.key("crate_types");
            w.begin_array();
            w.string(std::string(kind) == "lib" ? "lib" : "bin");
            w.end_array();
            w.key("name");
            w.string(std::string(kind) == "bin" ? name + "-cli" : name);
            w.key("src_path");
            w.string("/work/vek/crates/" + name + "/src/" + kind + ".rs");
            w.key("edition");
            w.string("2021");
            w.key("doc");
            w.boolean(true);
            w.key("doctest");
            // doctest is true only for the lib target.
            w.boolean(std::string(kind) == "lib");
            w.key("test");
            w.boolean(true);
            w.end_object();
        }
        w.end_array();
        w.key("features");
        w.begin_object();
        w.key("default");
        w.begin_array();
        w.string("std");
        w.end_array();
        w.key("std");
        w.begin_array();
        w.end_array();
        w.end_object();
        w.key("manifest_path");
        w.string("/work/vek/crates/" + name + "/Cargo.toml");
        w.key("metadata");
        w.begin_object();
        w.key("build_timestamp_ms");
        // One value for each of the unsigned, floating and signed number paths: n = 10 gives
        // 1700000000010, 0.5 + 10 / 8 = 1.75 and -10. Weights are multiples of 1/8, so each is
        // exact in binary.
        w.u64(1700000000000 + n);
        w.key("weight");
        w.f64(0.5 + static_cast<double>(n % 100) / 8);
        w.key("offset");
        w.i64(-static_cast<int64_t>(n));
        w.end_object();
        w.key("publish");
        w.begin_array();
        w.end_array();
        w.key("authors");
        w.begin_array();
        w.string("The vek developers");
        w.end_array();
        w.key("edition");
        w.string("2021");
        w.key("rust_version");
        w.string("1.75");
        w.end_object();
        ++n;
    }
    w.end_array();
    w.key("workspace_members");
    w.begin_array();
    for (const auto& id : ids) w.string(id);
    w.end_array();
    w.key("resolve");
    w.null();
    w.key("target_directory");
    w.string("/work/vek/target");
    w.key("version");
    w.u64(1);
    w.key("workspace_root");
    w.string("/work/vek");
    // Closes the outermost object; every begin call above is matched by its end call.
    w.end_object();
    return out;
}

const std::string& document() {
    // Built once, on the first call, into a function-local static, so generating the 5 * 1024 *
    // 1024 = 5242880-byte target stays out of every timed loop.
    static const std::string doc = cargo_metadata_like(5 * 1024 * 1024);
    return doc;
}

void BM_Parse(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto v = json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    // Bytes are iterations times document size, so the report shows parse throughput; the other
    // benchmarks count the same input size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Into a document that owns an arena: the figure to hold against RapidJSON's DOM, which also
// allocates from a pool owned by its document.
void BM_ParseDocument(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto d = json::parse_document(doc);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

void BM_ParseRapidJson(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        rapidjson::Document d;
        // The length is passed, so parsing stops at the string's size.
        d.Parse<rapidjson::kParseFullPrecisionFlag>(doc.data(), doc.size());
        if (d.HasParseError()) state.SkipWithError("RapidJSON could not parse the document");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseRapidJson)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
    const std::string& doc = document();
    // Parsed once before the loop, so only writing is timed; the bytes reported are still the
    // input document's size, not the output's.
    auto v = json::parse(doc);
    for (auto _ : state) {
        std::string out = json::to_compact(*v);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

// The figure compared with Python: parse, then encode again.
void BM_ParseAndReencode(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        // Parse and write both sit inside the timed loop, the pairing the Python script measures.
        auto v = json::parse(doc);
        std::string out = json::to_compact(*v);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseAndReencode)->Unit(benchmark::kMillisecond);

void BM_BinsFromMetadata(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        // Reads the document text directly rather than a value parsed beforehand, so its own
        // parsing is part of the figure.
        auto bins = bins_from_metadata(doc);
        benchmark::DoNotOptimize(bins);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_BinsFromMetadata)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Calling document() here generates it before any benchmark; a failed write exits with 1 and
    // runs nothing.
    if (const char* path = std::getenv("QUARN_JSON_BENCH_DOC")) {
        if (!write_whole(path, document())) return 1;
    }
    benchmark::Initialize(&argc, argv);
    // Arguments the benchmark library does not recognise end the run with 1 before anything is
    // measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

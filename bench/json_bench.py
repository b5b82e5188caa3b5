#!/usr/bin/env python3
"""Compares the JSON module with Python's json module on the same ~5 MB cargo-metadata-like document.

usage: bench/json_bench.py <build>/bench/json_bench [runs]

The benchmark binary writes its document (QUARN_JSON_BENCH_DOC) and times parse, compact write and
both; Python's json.loads and json.dumps(ensure_ascii=False, separators=(',', ':')) are timed on the
same bytes (median of `runs`). Python's json module uses its C accelerator.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1e3)
    return statistics.median(times)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    with tempfile.TemporaryDirectory() as tmp:
        doc_path = os.path.join(tmp, "doc.json")
        env = dict(os.environ, QUARN_JSON_BENCH_DOC=doc_path)
        out = subprocess.run(
            [binary, "--benchmark_filter=BM_Parse$|BM_WriteCompact|BM_ParseAndReencode",
             "--benchmark_format=json", "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
            env=env, check=True, capture_output=True).stdout
        ours = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                ours[b["run_name"]] = b["real_time"]  # ms
        with open(doc_path, "rb") as f:
            raw = f.read()
    text = raw.decode("utf-8")
    value = json.loads(text)
    dumps = lambda v: json.dumps(v, ensure_ascii=False, separators=(",", ":"))
    assert dumps(value).encode("utf-8") == raw, "the document is not in Python's compact form"
    py = {
        "BM_Parse": median_ms(lambda: json.loads(text), runs),
        "BM_WriteCompact": median_ms(lambda: dumps(value), runs),
        "BM_ParseAndReencode": median_ms(lambda: dumps(json.loads(text)), runs),
    }
    print(f"document: {len(raw) / 1e6:.2f} MB")
    print(f"{'':22}{'quarn json':>12}{'python json':>13}{'python/quarn':>14}")
    for name, label in (("BM_Parse", "parse"), ("BM_WriteCompact", "write compact"),
                        ("BM_ParseAndReencode", "parse + re-encode")):
        print(f"{label:22}{ours[name]:10.1f}ms{py[name]:11.1f}ms{py[name] / ours[name]:13.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())

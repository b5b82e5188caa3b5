# bench-report over a ledger of ordinary rows and one row of n MiB: its step, with an escaped quote
# and backslash in it, is most of the line. Peak memory should follow the longest line (about 2x it).
N=32
gen() {
  mkdir -p "$2/ledger"
  python3 - "$1" "$2/ledger/h.jsonl" <<'PY'
import sys
mib, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    for i in range(1000):
        f.write(f'{{"step":"s{i % 7}","key":"k{i}","host":"h","duration_ms":5,"ts_ms":{1700000000000 + i},"ok":true}}\n')
    chunk = "x" * (1 << 20)
    f.write('{"step":"long \\"\\\\ ')
    for _ in range(mib):
        f.write(chunk)
    f.write('","key":"k","host":"h","duration_ms":9,"ts_ms":1700000001000,"ok":true}\n')
PY
}
run() { "$2" bench-report --ledger "$1/ledger"; }

# bench-report over a ledger of n ordinary rows: the baseline the crafted ledger shapes compare with.
N=100000
gen() {
  mkdir -p "$2/ledger"
  python3 - "$1" "$2/ledger/h.jsonl" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    for i in range(n):
        f.write(f'{{"step":"s{i % 50}","key":"k{i % 997}","host":"h","duration_ms":{i % 1000},'
                f'"ts_ms":{1700000000000 + i},"ok":true}}\n')
PY
}
run() { "$2" bench-report --ledger "$1/ledger"; }

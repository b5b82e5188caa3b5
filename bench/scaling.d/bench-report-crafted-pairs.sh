# bench-report over n rows whose (step, key) pairs all land in one narrow stretch of a linear-probing
# set hashed by a fixed 64-bit mix of the pair's ids (ids counted in order of first sight). 1024
# failed rows first fix the steps' ids; then each new key goes with every step whose pair mixes into
# the lowest quarter-n slots of a table of up to 4n slots.
N=100000
gen() {
  mkdir -p "$2/ledger"
  python3 - "$1" "$2/ledger/h.jsonl" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
M = (1 << 64) - 1
def mix(x):
    x ^= x >> 33
    x = x * 0xff51afd7ed558ccd & M
    return x ^ x >> 33
bits = (4 * n - 1).bit_length()
window = max(n // 4, 1)
steps = 1024
t = 1700000000000
with open(path, "w") as f:
    def row(step, key, ok):
        global t
        t += 1
        f.write(f'{{"step":"s{step}","key":"k{key}","host":"h","duration_ms":7,"ts_ms":{t},"ok":{ok}}}\n')
    for s in range(steps):
        row(s, 0, "false")
    rows, key = 0, 0
    while rows < n:
        for s in range(steps):
            if rows < n and mix((s << 32 | key) + 1) & ((1 << bits) - 1) < window:
                row(s, key, "true")
                rows += 1
        key += 1
PY
}
run() { "$2" bench-report --ledger "$1/ledger"; }

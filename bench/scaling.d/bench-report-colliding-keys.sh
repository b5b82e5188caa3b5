# bench-report over n rows of one step whose keys all share one value of an unseeded FNV-style hash
# over 8-byte words: a table keyed by such a hash puts every key in one chain. The keys are built
# block by block, 16 interchangeable 16-byte blocks at each of 5 places, every choice leading to the
# same hash state (printable ASCII without quotes or backslashes, so each row reads back as written).
N=20000
gen() {
  mkdir -p "$2/ledger"
  python3 - "$1" "$2/ledger/h.jsonl" <<'PY'
import random, sys
n, path = int(sys.argv[1]), sys.argv[2]
M = (1 << 64) - 1
P = 0x100000001b3
rng = random.Random(5)
alphabet = bytes(c for c in range(0x20, 0x7f) if c not in b'"\\')
ok = set(alphabet)
def word(b): return int.from_bytes(b, "little")
places, choices = 5, 16
state = 0xcbf29ce484222325 ^ (places * 16)
blocks = []
for _ in range(places):
    first = bytes(rng.choice(alphabet) for _ in range(16))
    target = ((state ^ word(first[:8])) * P & M) ^ word(first[8:])
    found = [first]
    while len(found) < choices:
        x = bytes(rng.choice(alphabet) for _ in range(8))
        y = (((state ^ word(x)) * P) & M ^ target).to_bytes(8, "little")
        if all(c in ok for c in y):
            found.append(x + y)
    blocks.append(found)
    state = target * P & M
with open(path, "w") as f:
    for i in range(n):
        key = b"".join(blocks[p][(i >> (4 * p)) & 15] for p in range(places)).decode()
        f.write(f'{{"step":"s","key":"{key}","host":"h","duration_ms":{i % 1000},'
                f'"ts_ms":{1700000000000 + i},"ok":true}}\n')
PY
}
run() { "$2" bench-report --ledger "$1/ledger"; }

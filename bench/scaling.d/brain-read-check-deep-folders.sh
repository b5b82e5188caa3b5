# The brain-read audit over n empty sources spread over a chain of 1,000 nested folders below crates.
# Needs the benchmark build (-DQUARN_BENCH=ON), as brain-read-check-char-escapes-unclosed says.
N=5000
gen() {
  python3 - "$1" "$2/crates" <<'PY'
import os, sys
n, folder = int(sys.argv[1]), sys.argv[2]
for depth in range(1000):
    folder = os.path.join(folder, "d")
    os.makedirs(folder)
    for i in range(n // 1000):
        open(os.path.join(folder, f"f{i}.rs"), "w").close()
PY
}
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

# check step 6 over two heavy values of n tokens each that differ in one.
N=20000
gen() {
  mkdir -p "$2/tree/.config" "$2/tree/.github/workflows"
  python3 - "$1" "$2/tree" <<'PY'
import sys
n, t = int(sys.argv[1]), sys.argv[2]
value = "(package(vek-daemon) and test(a)) | " + " | ".join(f"test(t{i})" for i in range(n))
with open(f"{t}/.config/nextest.toml", "w") as f:
    f.write(f"filter = '{value} | test(only_here)'\n")
with open(f"{t}/.github/workflows/golden.yml", "w") as f:
    f.write(f"env:\n  HEAVY: '{value} | test(only_there)'\n")
PY
}
run() { "$(dirname "$2")/tests/quarn_at" "$1/tree" step 6; }

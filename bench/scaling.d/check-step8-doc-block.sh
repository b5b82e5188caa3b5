# check step 8 (space runs) over a //! block of n lines with a blank line every tenth.
N=${N:-100000}
gen() {
  mkdir -p "$2/crates/vek/src"
  python3 - "$1" "$2/crates/vek/src/lib.rs" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    for i in range(n):
        f.write("\n" if i % 10 == 9 else "//! The roster keeps one row per node, written atomically.\n")
    f.write('fn f() { g("a b"); }\n')
PY
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

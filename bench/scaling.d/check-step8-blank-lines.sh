# check step 8 (space runs) over a source of n blank lines.
N=${N:-160000}
gen() {
  mkdir -p "$2/crates/vek/src"
  python3 -c "import sys; sys.stdout.write('\n' * int(sys.argv[1]) + 'fn f() { g(\"a b\"); }\n')" "$1" \
    >"$2/crates/vek/src/lib.rs"
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

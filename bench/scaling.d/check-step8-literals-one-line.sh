# check step 8 (space runs) over one line of n string literals.
N=${N:-80000}
gen() {
  mkdir -p "$2/crates/vek/src"
  python3 -c "import sys; sys.stdout.write('f(' + '\"a\",' * int(sys.argv[1]) + ');\n')" "$1" \
    >"$2/crates/vek/src/lib.rs"
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

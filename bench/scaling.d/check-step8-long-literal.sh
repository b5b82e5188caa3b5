# check step 8 (space runs) over one literal of n bytes: memory.
N=${N:-12500000}
gen() {
  mkdir -p "$2/crates/vek/src"
  python3 -c "import sys; sys.stdout.write('f(\"' + 'ab ' * (int(sys.argv[1]) // 3) + '\");\n')" "$1" \
    >"$2/crates/vek/src/lib.rs"
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

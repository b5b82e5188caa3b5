# check step 8 (space runs) over one literal holding n runs of three spaces. Each run's report line
# shows the whole rendered line, so the report grows as n²; it goes to /dev/null here, and the
# figures show the scan and what it holds.
N=${N:-16000}
gen() {
  mkdir -p "$2/crates/vek/src"
  python3 -c "import sys; sys.stdout.write('f(\"' + 'a   ' * int(sys.argv[1]) + 'a\");\n')" "$1" \
    >"$2/crates/vek/src/lib.rs"
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

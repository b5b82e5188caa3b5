# check step 6 over one integration test file of n MB of short words; peak memory is the figure to watch.
N=12
gen() {
  mkdir -p "$2/tree/.config" "$2/tree/.github/workflows" "$2/tree/crates/vek/tests"
  printf "filter = '(package(vek-daemon) and test(big))'\n" >"$2/tree/.config/nextest.toml"
  printf "  HEAVY: '(package(vek-daemon) and test(big))'\n" >"$2/tree/.github/workflows/golden.yml"
  python3 -c "import sys; sys.stdout.write('let a = b; c(d);\n' * (int(sys.argv[1]) * 65536))" "$1" \
    >"$2/tree/crates/vek/tests/big.rs"
}
run() { "$(dirname "$2")/tests/quarn_at" "$1/tree" step 6; }

# check step 1 (patch pins) over a Cargo.lock of n empty lines after the pinned package: memory.
N=${N:-12500000}
gen() {
  printf '[patch.crates-io]\nswarm-discovery = { git = "https://example.invalid/s", rev = "abc" }\n' \
    >"$2/Cargo.toml"
  python3 -c "import sys; sys.stdout.write('\n' * int(sys.argv[1]))" "$1" >"$2/Cargo.lock"
  printf '[[package]]\nname = "swarm-discovery"\nsource = "git+https://example.invalid/s#abc"\n' \
    >>"$2/Cargo.lock"
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 1; }

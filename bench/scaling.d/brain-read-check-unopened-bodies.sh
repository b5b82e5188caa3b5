# The brain-read audit over a dispatch.rs of n signatures "fn a(" that no "{" or ";" ever follows.
# Needs the benchmark build (-DQUARN_BENCH=ON), as brain-read-check-char-escapes-unclosed says.
N=1000000
gen() {
  mkdir -p "$2/crates/vek-daemon/src"
  python3 -c "import sys; sys.stdout.write('fn a(\n' * int(sys.argv[1]))" "$1" >"$2/crates/vek-daemon/src/dispatch.rs"
}
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

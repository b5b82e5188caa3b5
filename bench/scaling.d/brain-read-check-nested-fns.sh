# The brain-read audit over a dispatch.rs of n functions each nested in the one before:
# "fn a() {" n times, then "}" n times. Needs the benchmark build (-DQUARN_BENCH=ON), as
# brain-read-check-char-escapes-unclosed says.
N=500000
gen() {
  mkdir -p "$2/crates/vek-daemon/src"
  python3 -c "import sys; n = int(sys.argv[1]); sys.stdout.write('fn a() {\n' * n + '}\n' * n)" "$1" \
    >"$2/crates/vek-daemon/src/dispatch.rs"
}
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

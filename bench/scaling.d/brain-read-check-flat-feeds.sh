# The brain-read audit over one source of n feed signatures that all wait for one brace:
# "fn serve_a_feed(" n times, then "{", then "call_deadline" n times and "}". Needs the benchmark
# build (-DQUARN_BENCH=ON), as brain-read-check-char-escapes-unclosed says.
N=400000
gen() {
  mkdir -p "$2/crates/x/src"
  python3 -c "import sys; n = int(sys.argv[1]); sys.stdout.write('fn serve_a_feed(\n' * n + '{\n' + 'call_deadline\n' * n + '}\n')" \
    "$1" >"$2/crates/x/src/lib.rs"
}
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

# The brain-read audit over one source of n feed signatures that all wait for one brace:
# "fn serve_a_feed(" n times, then "{", then "call_deadline" n times and "}". Needs the benchmark
# build (-DQUARN_BENCH=ON), as brain-read-check-char-escapes-unclosed says.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=400000
gen() { py_write "$1" "'fn serve_a_feed(\n' * n + '{\n' + 'call_deadline\n' * n + '}\n'" "$2/crates/x/src/lib.rs"; }
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

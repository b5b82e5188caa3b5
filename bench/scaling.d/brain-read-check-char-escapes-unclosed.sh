# The brain-read audit over one source of n character escapes that open "'\u{" and never close.
# The audit takes its work tree as an argument only in the benchmark build (-DQUARN_BENCH=ON):
# bench/scaling -b <that build> brain-read-check-char-escapes-unclosed
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=4000000
gen() { py_write "$1" "\"'\\\\u{\" * n" "$2/crates/x/src/lib.rs"; }
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

# The brain-read audit over a dispatch.rs of n signatures "fn a(" that no "{" or ";" ever follows.
# Needs the benchmark build (-DQUARN_BENCH=ON), as brain-read-check-char-escapes-unclosed says.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=1000000
gen() { py_write "$1" "'fn a(\n' * n" "$2/crates/vek-daemon/src/dispatch.rs"; }
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

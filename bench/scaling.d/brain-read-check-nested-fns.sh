# The brain-read audit over a dispatch.rs of n functions each nested in the one before:
# "fn a() {" n times, then "}" n times. Needs the benchmark build (-DQUARN_BENCH=ON), as
# brain-read-check-char-escapes-unclosed says.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=500000
gen() { py_write "$1" "'fn a() {\n' * n + '}\n' * n" "$2/crates/vek-daemon/src/dispatch.rs"; }
run() { "$(dirname "$2")/../../bench/brain_read_audit_once" "$1"; }

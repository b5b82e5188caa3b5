# check step 8 (space runs) over a source of n blank lines.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-160000}
gen() { py_write "$1" "'\n' * n + 'fn f() { g(\"a b\"); }\n'" "$2/crates/vek/src/lib.rs"; }
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

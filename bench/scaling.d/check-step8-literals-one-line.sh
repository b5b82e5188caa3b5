# check step 8 (space runs) over one line of n string literals.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-80000}
gen() { py_write "$1" "'f(' + '\"a\",' * n + ');\n'" "$2/crates/vek/src/lib.rs"; }
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

# check step 8 (space runs) over one literal of n bytes: memory.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-12500000}
gen() { py_write "$1" "'f(\"' + 'ab ' * (n // 3) + '\");\n'" "$2/crates/vek/src/lib.rs"; }
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

# check step 8 (space runs) over one literal holding n runs of three spaces. Each run's report line
# shows the whole rendered line, so the report grows as n²; it goes to /dev/null here, and the
# figures show the scan and what it holds.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-16000}
gen() { py_write "$1" "'f(\"' + 'a   ' * n + 'a\");\n'" "$2/crates/vek/src/lib.rs"; }
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 8; }

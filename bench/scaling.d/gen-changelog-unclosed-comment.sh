# gen's changelog page over a CHANGELOG.md whose "<!--" never closes, followed by n tracker codes.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-100000}
gen() {
  gen_tree "$2"
  py_write "$1" "'# Changelog\n\n<!-- internal notes, never closed\n' + ''.join(f'- REQ-A{i} roster reads\n' for i in range(n))" \
    "$2/CHANGELOG.md"
}
run() { PATH="$1/bin:$PATH" CARGO_TARGET_DIR="$1/target" "$(dirname "$2")/tests/quarn_at" "$1" gen; }

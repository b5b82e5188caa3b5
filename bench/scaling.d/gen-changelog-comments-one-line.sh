# gen's changelog page over one line of n comments that each hold a code.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-300000}
gen() {
  gen_tree "$2"
  py_write "$1" "'# Changelog\n\nx ' + '<!-- F-1 --> ' * n + '\n'" "$2/CHANGELOG.md"
}
run() { PATH="$1/bin:$PATH" CARGO_TARGET_DIR="$1/target" "$(dirname "$2")/tests/quarn_at" "$1" gen; }

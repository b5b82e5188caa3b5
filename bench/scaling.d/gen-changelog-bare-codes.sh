# gen's changelog page over n lines that each name a tracker code outside any comment, and no "<!--"
# anywhere before them.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-80000}
gen() {
  gen_tree "$2"
  py_write "$1" "'# Changelog\n\n' + ''.join(f'- F-{i} faster\n' for i in range(n))" "$2/CHANGELOG.md"
}
run() { PATH="$1/bin:$PATH" CARGO_TARGET_DIR="$1/target" "$(dirname "$2")/tests/quarn_at" "$1" gen; }

# docs-bundle over a SUMMARY.md of n "[a](" that no ")" ever closes: each link target is sought once.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-1600000}
gen() {
  docs_bundle_tree "$2"
  py_write "$1" "'[a](' * n" "$2/docs-site/src/SUMMARY.md"
}
run() { PATH="$1/bin:$PATH" "$(dirname "$2")/tests/quarn_at" "$1" docs-bundle "$1/docs.tar.gz"; }

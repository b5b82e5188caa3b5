# gen's changelog page over one comment holding a chain of n codes "REQ-A-REQ-A-…": every link of the
# chain is a code whose text runs to the chain's end.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=${N:-16000}
gen() {
  gen_tree "$2"
  py_write "$1" "'# Changelog\n\n<!-- ' + 'REQ-A-' * n + ' -->\n- kept\n'" "$2/CHANGELOG.md"
}
run() { PATH="$1/bin:$PATH" CARGO_TARGET_DIR="$1/target" "$(dirname "$2")/tests/quarn_at" "$1" gen; }

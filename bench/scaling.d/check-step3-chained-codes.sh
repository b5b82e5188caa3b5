# check step 3 (doc leaks) over a manifest.schema.json holding a chain of n codes "REQ-A-REQ-A-…".
# The report names every code with its text to the chain's end, so it grows as n²; it goes to
# /dev/null here, and the figures show the scan and what it holds.
N=${N:-16000}
gen() {
  mkdir -p "$2/docs-site/src/cli" "$2/crates/vek-runtime"
  echo ok >"$2/docs-site/src/cli/reference.md"
  echo ok >"$2/docs-site/src/changelog.md"
  python3 -c "import sys; sys.stdout.write('{\"x\": \"' + 'REQ-A-' * int(sys.argv[1]) + '\"}\n')" \
    "$1" >"$2/crates/vek-runtime/manifest.schema.json"
}
run() { "$(dirname "$2")/tests/quarn_at" "$1" step 3; }

# docs-bundle over a SUMMARY.md of n "[a](" that no ")" ever closes: each link target is sought once.
N=${N:-1600000}
gen() {
  mkdir -p "$2/docs-site/src" "$2/crates/vek-runtime" "$2/bin"
  python3 -c "import sys; sys.stdout.write('[a](' * int(sys.argv[1]))" "$1" >"$2/docs-site/src/SUMMARY.md"
  echo '- [Everything](/llms-full.txt)' >"$2/docs-site/llms.txt"
  echo '{}' >"$2/crates/vek-runtime/manifest.schema.json"
  printf '#!/bin/sh\nexit 0\n' >"$2/bin/mdbook"
  chmod +x "$2/bin/mdbook"
}
run() { PATH="$1/bin:$PATH" "$(dirname "$2")/tests/quarn_at" "$1" docs-bundle "$1/docs.tar.gz"; }

# gen's changelog page over one comment holding a chain of n codes "REQ-A-REQ-A-…": every link of the
# chain is a code whose text runs to the chain's end.
N=${N:-16000}
gen() {
  mkdir -p "$2/bin" "$2/target/debug" "$2/docs-site/src/cli"
  python3 -c "import sys; sys.stdout.write('# Changelog\n\n<!-- ' + 'REQ-A-' * int(sys.argv[1]) + ' -->\n- kept\n')" \
    "$1" >"$2/CHANGELOG.md"
  printf '#!/bin/sh\nexit 0\n' >"$2/bin/cargo"
  printf '#!/bin/sh\necho "Usage: vek"\n' >"$2/target/debug/vek"
  chmod +x "$2/bin/cargo" "$2/target/debug/vek"
}
run() { PATH="$1/bin:$PATH" CARGO_TARGET_DIR="$1/target" "$(dirname "$2")/tests/quarn_at" "$1" gen; }

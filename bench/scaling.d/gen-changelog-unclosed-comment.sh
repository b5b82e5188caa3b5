# gen's changelog page over a CHANGELOG.md whose "<!--" never closes, followed by n tracker codes.
N=${N:-100000}
gen() {
  mkdir -p "$2/bin" "$2/target/debug" "$2/docs-site/src/cli"
  python3 - "$1" "$2/CHANGELOG.md" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    f.write("# Changelog\n\n<!-- internal notes, never closed\n")
    for i in range(n):
        f.write(f"- REQ-A{i} roster reads\n")
PY
  printf '#!/bin/sh\nexit 0\n' >"$2/bin/cargo"
  printf '#!/bin/sh\necho "Usage: vek"\n' >"$2/target/debug/vek"
  chmod +x "$2/bin/cargo" "$2/target/debug/vek"
}
run() { PATH="$1/bin:$PATH" CARGO_TARGET_DIR="$1/target" "$(dirname "$2")/tests/quarn_at" "$1" gen; }

# perjob-map over a workflow whose one step is a line of n `cargo check ` invocations: each one's
# arguments run to the end of that line.
N=16000
gen() {
  mkdir -p "$2/ws/.github/workflows" "$2/bin"
  printf '#!/bin/sh\necho %s\n' "'{\"packages\":[]}'" >"$2/bin/cargo"
  chmod +x "$2/bin/cargo"
  python3 -c "import sys; print('jobs:\n  j:\n    steps:\n      - run: ' + 'cargo check ' * int(sys.argv[1]))" \
    "$1" >"$2/ws/.github/workflows/ci.yml"
  git -C "$2/ws" init -q && git -C "$2/ws" add .
}
run() { cd "$1/ws" && PATH="$1/bin:$PATH" "$2" perjob-map; }

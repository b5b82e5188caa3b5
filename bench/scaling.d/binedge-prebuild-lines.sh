# binedge-check over a CI script of n distinct `cargo build -p P --bin B` lines.
N=20000
gen() {
  mkdir -p "$2/ws/.github" "$2/bin"
  printf '#!/bin/sh\necho %s\n' "'{\"packages\":[]}'" >"$2/bin/cargo"
  chmod +x "$2/bin/cargo"
  python3 -c "import sys; sys.stdout.writelines(f'cargo build -p tools --bin b{i}\n' for i in range(int(sys.argv[1])))" \
    "$1" >"$2/ws/.github/ci.sh"
  git -C "$2/ws" init -q && git -C "$2/ws" add .
}
run() { cd "$1/ws" && PATH="$1/bin:$PATH" "$2" binedge-check; }

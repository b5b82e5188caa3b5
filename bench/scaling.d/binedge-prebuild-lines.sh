# binedge-check over a CI script of n distinct `cargo build -p P --bin B` lines.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=20000
gen() {
  py_write "$1" "''.join(f'cargo build -p tools --bin b{i}\n' for i in range(n))" "$2/ws/.github/ci.sh"
  tracked_workspace "$2" "echo '{\"packages\":[]}'"
}
run() { cd "$1/ws" && PATH="$1/bin:$PATH" "$2" binedge-check; }

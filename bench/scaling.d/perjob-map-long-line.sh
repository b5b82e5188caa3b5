# perjob-map over a workflow whose one step is a line of n `cargo check ` invocations: each one's
# arguments run to the end of that line.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=16000
gen() {
  py_write "$1" "'jobs:\n  j:\n    steps:\n      - run: ' + 'cargo check ' * n + '\n'" "$2/ws/.github/workflows/ci.yml"
  tracked_workspace "$2" "echo '{\"packages\":[]}'"
}
run() { cd "$1/ws" && PATH="$1/bin:$PATH" "$2" perjob-map; }

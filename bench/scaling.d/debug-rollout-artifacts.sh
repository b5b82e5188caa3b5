# debug-rollout staging two artifacts of n MiB each (sparse files): hashed and copied as streams.
N=64
gen() {
  truncate -s "${1}M" "$2/vek-linux"
  truncate -s "${1}M" "$2/vek.exe"
}
run() {
  VEK_DEBUG_RELEASE_SEED=$(printf '7%.0s' {1..64}) "$2" debug-rollout \
    --artifact "x86_64-unknown-linux-gnu=$1/vek-linux" --artifact "x86_64-pc-windows-msvc=$1/vek.exe" \
    --stage-dir "$1/stage" --state "$1/state.json"
}

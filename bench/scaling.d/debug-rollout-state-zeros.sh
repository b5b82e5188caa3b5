# debug-rollout reading a state file whose extra member is an array of n zeros.
N=1000000
gen() {
  python3 - "$1" "$2/state.json" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    f.write('{"version":1,"pad":[' + ",".join(["0"] * n) + "]}")
PY
  printf 'a build\n' >"$2/vek"
}
run() {
  VEK_DEBUG_RELEASE_SEED=$(printf '7%.0s' {1..64}) "$2" debug-rollout \
    --artifact "x86_64-unknown-linux-gnu=$1/vek" --stage-dir "$1/stage" --state "$1/state.json"
}

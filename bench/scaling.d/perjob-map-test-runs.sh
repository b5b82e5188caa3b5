# perjob-map over one package with n integration tests and a job that runs `cargo test -p t` n times.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=5000
gen() {
  mkdir -p "$2/ws/crates/t/tests" "$2/ws/.github/workflows"
  python3 - "$1" "$2" <<'PY'
import json, sys
n, d = int(sys.argv[1]), sys.argv[2]
ws = d + "/ws"
with open(d + "/metadata.json", "w") as f:
    json.dump({"packages": [
        {"name": "t", "manifest_path": ws + "/crates/t/Cargo.toml", "targets": []},
        {"name": "tools", "manifest_path": ws + "/crates/tools/Cargo.toml",
         "targets": [{"kind": ["bin"], "name": "probe"}]}]}, f)
with open(ws + "/.github/workflows/ci.yml", "w") as f:
    f.write("jobs:\n  j:\n    steps:\n      - run: |\n" + "          cargo test -p t\n" * n)
# One test on disk runs the bin; the other n - 1 are only in the index (they read as empty).
with open(ws + "/crates/t/tests/t0.rs", "w") as f:
    f.write('fn t() { env!("CARGO_BIN_EXE_probe"); }\n')
with open(d + "/index", "w") as f:
    for i in range(1, n):
        f.write(f"100644 e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\tcrates/t/tests/t{i}.rs\n")
PY
  tracked_workspace "$2" "cat '$2/metadata.json'"
  git -C "$2/ws" update-index --index-info <"$2/index"
}
run() { cd "$1/ws" && PATH="$1/bin:$PATH" "$2" perjob-map; }

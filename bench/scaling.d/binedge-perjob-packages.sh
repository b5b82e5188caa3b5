# binedge-check and perjob-map over n packages, each with one integration test that runs another
# package's bin: the owner of every consuming file is looked up among n package folders.
. "$(dirname "${BASH_SOURCE[0]}")/../scaling-helpers.sh"
N=10000
gen() {
  mkdir -p "$2/ws/.github/workflows"
  python3 - "$1" "$2" <<'PY'
import json, os, sys
n, d = int(sys.argv[1]), sys.argv[2]
ws = os.path.join(d, "ws")
pkgs = [{"name": f"p{i}", "manifest_path": f"{ws}/crates/p{i}/Cargo.toml", "targets": []} for i in range(n)]
pkgs.append({"name": "tools", "manifest_path": f"{ws}/crates/tools/Cargo.toml",
             "targets": [{"kind": ["bin"], "name": "probe"}, {"kind": ["bin"], "name": "gh_fixture"}]})
with open(os.path.join(d, "metadata.json"), "w") as f:
    json.dump({"packages": pkgs}, f)
for i in range(n):
    os.makedirs(f"{ws}/crates/p{i}/tests")
    with open(f"{ws}/crates/p{i}/tests/t.rs", "w") as f:
        f.write('fn t() { env!("CARGO_BIN_EXE_probe"); }\n')
os.makedirs(f"{ws}/crates/tools/tests")
with open(f"{ws}/crates/tools/tests/f.rs", "w") as f:
    f.write('fn t() { fixture_bin("gh_fixture"); }\n')
with open(f"{ws}/.github/workflows/ci.yml", "w") as f:
    f.write("jobs:\n  j:\n    steps:\n      - run: cargo test -p p7\n")
PY
  tracked_workspace "$2" "cat '$2/metadata.json'"
}
run() { cd "$1/ws" && PATH="$1/bin:$PATH" "$2" binedge-check; PATH="$1/bin:$PATH" "$2" perjob-map; }
